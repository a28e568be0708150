#include "platform/process/own_program.h"

#include <unistd.h>

#include <climits>

std::string OwnProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void EndProcessNow(int status) { _exit(status); }
