#include <iostream>
#include <string>
#include <vector>

#include "platform/process/own_program.h"
#include "tools/mkpatch/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return RunMkpatch(args, std::cout, std::cerr, StandardErrorIsTerminal());
}
