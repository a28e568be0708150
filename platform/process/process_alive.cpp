#include "platform/process/process_alive.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Seconds since the epoch at which the system started; 0 when unknown.
long long BootTime() {
  long long boot = 0;
  if (FILE* stat = std::fopen("/proc/stat", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, stat) != nullptr) {
      if (std::sscanf(line, "btime %lld", &boot) == 1) break;
    }
    std::fclose(stat);
  }
  return boot;
}

// Seconds since the epoch at which `pid` started, -1 when unknown; `ended` tells a process that
// has exited but was not yet waited for.
long long StartTime(ProcessId pid, bool& ended) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* stat = std::fopen(path.c_str(), "r");
  if (stat == nullptr) return -1;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  if (!read) return -1;
  // The command name in parentheses may hold blanks and parentheses: count from the last one.
  const char* rest = std::strrchr(line, ')');
  if (rest == nullptr) return -1;
  unsigned long long ticks = 0;
  char state = 0;
  // After the name: state, then fields 4 to 21, then the start time in clock ticks since boot.
  if (std::sscanf(
          rest + 1,
          " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
          &state, &ticks) != 2) {
    return -1;
  }
  ended = state == 'Z' || state == 'X';
  const long perSecond = sysconf(_SC_CLK_TCK);
  const long long boot = BootTime();
  if (perSecond <= 0 || boot == 0) return -1;
  return boot + static_cast<long long>(ticks / static_cast<unsigned long long>(perSecond));
}

}  // namespace

bool MayHaveWritten(ProcessId pid, const ExactTime& changed) {
  if (pid <= 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  bool ended = false;
  const long long started = StartTime(pid, ended);
  if (ended) return false;
  // The start time is rounded down to whole seconds, as the boot time is: one second of slack.
  return started < 0 || started <= static_cast<long long>(changed.seconds) + 1;
}
