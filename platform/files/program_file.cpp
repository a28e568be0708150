#include "platform/files/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

bool LooksLikeProgram(FileHandle file) {
  char head[4] = {};
  const ssize_t n = pread(static_cast<int>(file.Native()), head, sizeof head, 0);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  return n == 4 && std::memcmp(head,
                               "\x7f"
                               "ELF",
                               4) == 0;
}

FilePermissions ExecuteBitsAllowed() {
  // Read, not set and restored: umask() changes the mask of the whole process, and another
  // thread may be creating a file at that moment.
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[128];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0111 & ~mask;
}
