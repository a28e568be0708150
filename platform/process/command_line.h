#pragma once

#include <string>
#include <string_view>
#include <vector>

// One argument as a Windows program's start-up code (and CommandLineToArgvW) reads it back: in
// double quotes when it is empty or holds a blank or a quote; inside the quotes a quote is
// escaped with a backslash, and backslashes are doubled only where a quote follows them.
// Bytes other than these pass unchanged (UTF-8 stays UTF-8).
std::string QuoteArgument(std::string_view argument);

// The whole command line for `program` with `args`: the program's name is read back without
// escapes (up to the next quote), so it is quoted plainly; a Windows path holds no quote.
std::string CommandLineFor(std::string_view program, const std::vector<std::string>& args);
