/*
 * Walks the arguments once and sorts them into options, without judging the rate's text.
 */
#include "app/command_line.h"

#include <string_view>

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  constexpr std::string_view RATE = "--max-rate";
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--verify") {
      line.verify = true;
    } else if (arg.starts_with(RATE) && arg.size() > RATE.size() && arg[RATE.size()] == '=') {
      line.maxRate = arg.substr(RATE.size() + 1);
    } else if (arg == RATE && i + 1 < args.size()) {
      // Steps over the value, so it is not read as an option itself, even when it is --help.
      line.maxRate = args[++i];
    } else if (line.wrong.empty()) {
      line.wrong = arg;
    }
  }
  return line;
}
