/*
 * Passes the arguments after the program name to RunMkpatch, with a hidden terminal prompt for key
 * passphrases, and returns its result as exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "platform/process/own_program.h"
#include "platform/process/terminal_input.h"
#include "tools/mkpatch/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto ask = [](const std::string& keyPath) {
    return AskTerminalHidden("mkpatch: passphrase of " + keyPath + ": ");
  };
  return RunMkpatch(args, std::cout, std::cerr, StandardErrorIsTerminal(), ask);
}
