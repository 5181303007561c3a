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
// (with FailureKind::kCancelled).
GInputStream* body_input_stream_new(
    std::shared_ptr<BodyStream> body,
    std::function<void(std::optional<vantrell::Error>)> on_finished);

}  // namespace vantrell::gtk
