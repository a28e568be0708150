#pragma once

#include <optional>
#include <string>

// Asks the person at the controlling terminal for a secret: writes `prompt` there and reads one
// line with echo turned off (restored afterwards, also when the read is interrupted by a
// signal). Standard input and output are left alone, so that a piped build still asks. Nullopt
// when the process has no terminal (errno says why) or the line could not be read.
std::optional<std::string> AskTerminalHidden(const std::string& prompt);
