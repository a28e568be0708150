#include "platform/process/process_end.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#endif

#ifdef _WIN32

bool WaitForProcessEnd(ProcessId pid, uint32_t timeoutMs) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // No such process (any more). Without the right to wait for it, it is not one of this user's.
  if (process == nullptr) return GetLastError() != ERROR_ACCESS_DENIED;
  const DWORD waited = WaitForSingleObject(process, timeoutMs);
  CloseHandle(process);
  return waited == WAIT_OBJECT_0;
}

bool SetInheritedEnvironment(const std::string& name, const std::string& value) {
  const auto wide = [](const std::string& utf8) {
    std::wstring text(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), text.data(),
                                      static_cast<int>(text.size()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  };
  return SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) != 0;
}

#else

namespace {

using SteadyClock = std::chrono::steady_clock;

bool Running(ProcessId pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

bool WaitForProcessEnd(ProcessId pid, uint32_t timeoutMs) {
  if (pid <= 0) return true;
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  const auto remainingMs = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };
#ifdef SYS_pidfd_open
  // A process descriptor becomes readable when the process ends, even before its parent has
  // collected it (an ended process nobody waits for still answers kill()).
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) {
    pollfd watch{static_cast<int>(fd), POLLIN, 0};
    int ready;
    do {
      ready = poll(&watch, 1, remainingMs());
    } while (ready < 0 && errno == EINTR);
    close(static_cast<int>(fd));
    return ready > 0;
  }
  if (errno == ESRCH) return true;
#endif
  // Kernels without process descriptors: look again every 50 ms.
  while (Running(pid)) {
    if (remainingMs() == 0) return false;
    const timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

bool SetInheritedEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

#endif
