#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// mkpatch's commands and their options, in one table: the parser, `mkpatch help COMMAND`,
// `mkpatch COMMAND --help` and the overview all read it, so a new command or option is one row
// (the manual page and the bash completion are kept beside it by hand; a test compares them).
struct OptionEntry {
  const char* name;      // "--jobs"
  const char* argument;  // "N"; nullptr for a flag
  const char* needs;     // for a missing argument: "--jobs needs <needs>"
  const char* help;      // may span lines; each continues under the first
  bool repeatable = false;
};

struct CommandEntry {
  const char* name;
  const char* operands;  // "RELEASE_DIR HOST_DIR"
  const char* summary;   // one line, for the overview
  const char* help;      // what it does, for its own help
  std::vector<OptionEntry> options;
  size_t operandCount;
};

const std::vector<CommandEntry>& CommandTable();
const CommandEntry* FindCommand(std::string_view name);

std::string OverviewHelp();
std::string CommandHelp(const CommandEntry& command);

// One command's arguments, read against its row.
struct ParsedCommand {
  std::map<std::string, std::vector<std::string>> options;  // flags hold one empty value
  std::vector<std::string> operands;
  bool help = false;

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  // The last value given (an option given twice takes the later one).
  std::optional<std::string> Value(const std::string& option) const;
  std::vector<std::string> Values(const std::string& option) const;
};

// Reads args[1...] (args[0] is the command). "--opt VALUE" and "--opt=VALUE" alike; "--" ends the
// options. Returns what is wrong, or an empty text. The operand count is checked by the caller,
// which knows how to say what is missing.
std::string ParseCommand(const CommandEntry& command, const std::vector<std::string>& args,
                         ParsedCommand& parsed);
