// The reference for checking an installation: stat every path of a list, nothing else.
//   stat_paths LIST
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIST\n", argv[0]);
    return 2;
  }
  std::ifstream list(argv[1]);
  long found = 0;
  for (std::string path; std::getline(list, path);) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) ++found;
  }
  std::printf("%ld\n", found);
  return 0;
}
