// POSIX threads: the stack size is an attribute of the thread.
#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/startup_thread.h"

namespace vantrell::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0)
    return fail(std::strerror(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) {
    // `job` is passed by address, not copied. That holds only because the join below keeps the
    // caller's reference valid until the thread has ended.
    error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          (*static_cast<const std::function<void()>*>(data))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&job));
  }
  pthread_attr_destroy(&attributes);
  // A refused stack size, such as one below PTHREAD_STACK_MIN, also ends here: creation was
  // skipped, so there is no thread to join.
  if (error != 0) return fail(std::strerror(error), error);
  pthread_join(thread, nullptr);
  return Unit{};
}

}  // namespace vantrell::platform
