#pragma once

#include <optional>
#include <string>
#include <vector>

// The client's options, as a player or a shortcut gives them.
struct CommandLine {
  bool help = false;    // --help, -h
  bool verify = false;  // --verify
  // --max-rate=RATE or --max-rate RATE, the last one given, as written.
  std::optional<std::string> maxRate;
  // The first argument that is none of these (or --max-rate without its value); empty when all
  // were understood.
  std::string wrong;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
