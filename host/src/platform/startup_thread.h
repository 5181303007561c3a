#pragma once

#include <cstddef>
#include <functional>

#include "lib/result.h"

namespace vantrell::platform {

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails, without
// running the job, when the thread cannot be created; the message names the cause.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace vantrell::platform
