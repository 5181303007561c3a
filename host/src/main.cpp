// Vantrell Uploader: start-up in its fixed order. A fatal failure prints one line to the standard
// error stream and ends the process with exit status 101.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "channel/host_services.h"
#include "lib/app_context.h"
#include "lib/identity.h"
#include "platform/startup_thread.h"
#include "shell/shell.h"

namespace {

constexpr int kFatalExit = 101;
constexpr std::size_t kContextThreadStack = 8 << 20;

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(kFatalExit);
}

// The context is built on a thread of its own with a large stack, and the main thread waits.
vantrell::Result<vantrell::AppContext> build_context_on_thread() {
  std::optional<vantrell::Result<vantrell::AppContext>> context;
  const auto ran = vantrell::platform::run_on_thread_with_stack(kContextThreadStack, [&] {
    context.emplace(vantrell::build_app_context(vantrell::embedded_assets()));
  });
  if (!ran) {
    die("failed to create the thread that builds the application context (8 MiB stack): " +
        ran.error().message);
  }
  return std::move(*context);
}

bool automation_requested(int argc, char** argv) {
  if (!vantrell::identity::kAutomation) return false;  // release builds take no arguments
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The application, with the platform's defaults.
  vantrell::ServiceRegistry services;
  // 2. The HTTP bridge.
  services.http_bridge = true;
  // 3. The key-value stores.
  services.key_value_stores = true;
  // 4. The credential vault commands.
  services.vault_commands = true;
  // 5. The context: identity, window, permission grant and allow-list, asset table.
  auto context = build_context_on_thread();
  if (!context) die("error while building the application context: " + context.error().message);
  // 6. Run until the last window has closed.
  const auto ran = vantrell::shell::run(context.value(), services,
                                        {.automation = automation_requested(argc, argv)});
  if (!ran) die("error while running the application: " + ran.error().message);
  return 0;
}
