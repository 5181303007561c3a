// Windows threads: the stack size is reserved when the thread is created.
#include <windows.h>

#include <string>

#include "platform/startup_thread.h"

namespace vantrell::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  // With STACK_SIZE_PARAM_IS_A_RESERVATION, `stack_bytes` is the address space reserved; without
  // the flag it would set the initial commit instead. `job` goes by address, which the wait below
  // keeps valid.
  HANDLE thread = ::CreateThread(
      nullptr, stack_bytes,
      [](LPVOID data) -> DWORD {
        (*static_cast<const std::function<void()>*>(data))();
        return 0;
      },
      const_cast<std::function<void()>*>(&job), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    // Read at once, before another call can overwrite the last error.
    const DWORD code = ::GetLastError();
    return fail("Windows error code " + std::to_string(code), static_cast<int>(code));
  }
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return Unit{};
}

}  // namespace vantrell::platform
