#pragma once

#include "channel/host_services.h"
#include "lib/app_context.h"
#include "lib/result.h"

namespace vantrell::shell {

struct RunOptions {
  // Builds for end-to-end testing: the window can be driven by a WebDriver session.
  bool automation = false;
};

// Sets up the registered services, opens the main window, serves the interface to it and runs the
// event loop until the last window has closed; the services end with the run. Fails when a service,
// the window or its web view cannot be created.
Status run(const AppContext& context, const ServiceRegistry& registry, RunOptions options);

}  // namespace vantrell::shell
