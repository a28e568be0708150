#include "platform/process/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Marks every descriptor above standard error close-on-exec: sockets of the transfer library and
// files of the run must not live on in the started program, while the report pipe still works
// until the exec. Runs between fork and exec: async-signal-safe calls only.
void CloseOnExecAboveStandardError() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag: every possible descriptor, one at a time.
  rlimit limit{};
  int highest = 1 << 16;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(highest)) {
    highest = static_cast<int>(limit.rlim_cur);
  }
  for (int fd = 3; fd < highest; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Nothing is shown on screen for a failed start; this line is what a player or a support desk
// has to go on.
bool ReportFailedStart(const std::string& path, int error) {
  std::fprintf(stderr, "patch.exe: cannot start %s: %s\n", path.c_str(), std::strerror(error));
  return false;
}

}  // namespace

bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
  // Everything the children need is made before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return ReportFailedStart(path, errno);

  pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return ReportFailedStart(path, error);
  }
  if (child == 0) {
    // The middle process exits at once, so the program is adopted by init and never becomes a
    // zombie of ours.
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      CloseOnExecAboveStandardError();
      execv(path.c_str(), argv.data());
      int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0) return true;
  // Without a report from the exec, the middle process could not fork.
  if (n != static_cast<ssize_t>(sizeof error)) error = EAGAIN;
  return ReportFailedStart(path, error);
}

std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return std::nullopt;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
