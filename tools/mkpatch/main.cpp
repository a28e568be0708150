/*
 * Passes the arguments, without the program name, to RunMkpatch and exits with its result.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/mkpatch/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return RunMkpatch(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
