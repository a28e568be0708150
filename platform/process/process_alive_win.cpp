#include "platform/process/process_alive.h"

#include <windows.h>

bool MayHaveWritten(ProcessId pid, const ExactTime& changed) {
  if (pid <= 0 || pid > 0xFFFFFFFF) return false;
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // No such process; in doubt (another user's, say) it may be the writer.
    return GetLastError() != ERROR_INVALID_PARAMETER;
  }
  DWORD exitCode = 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
  const bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  CloseHandle(process);
  // A process that ended, but whose handle somebody keeps, is not running either. (One that
  // ends with the code 259 looks running: the worst is a leftover kept one run longer.)
  if (!running) return false;
  if (!timed) return true;
  const FileTime start =
      static_cast<FileTime>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
  // The same second of slack as elsewhere, where the start is known to the second only.
  return start <= ExactTimeToFileTime(changed) + FILETIME_TICKS_PER_SECOND;
}
