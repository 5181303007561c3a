#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel/body_stream.h"

namespace vantrell::gtk {

// A GInputStream over a bridge response body, read asynchronously by the web view. on_finished
// runs once: when the body ended (with the failure text, if any) or the reader closed it early
// (with kRequestCancelled).
GInputStream* body_input_stream_new(std::shared_ptr<BodyStream> body,
                                    std::function<void(std::optional<std::string>)> on_finished);

}  // namespace vantrell::gtk
