// Started by the process tests: writes the numbers of the descriptors it was started with, in
// order and separated by blanks, to the file named by its argument.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 1;
  std::vector<int> fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) {
    if (!text.empty()) text += ' ';
    text += std::to_string(fd);
  }
  // Written under another name first: the test waits for the final one.
  const std::string partial = std::string(argv[1]) + ".tmp";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return 1;
  std::fputs(text.c_str(), out);
  std::fclose(out);
  return std::rename(partial.c_str(), argv[1]) == 0 ? 0 : 1;
}
