#pragma once

#include <ostream>
#include <string>
#include <vector>

// Exit statuses of mkpatch.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FINDINGS = 1;  // build: files refused; check-lists: problems found
inline constexpr int EXIT_TROUBLE = 2;   // wrong usage, or a folder or file that cannot be used

// mkpatch with its arguments (without the program name). Results go to `out`, messages to
// `err`; a progress line goes to `err` when `showProgress` (a terminal).
int RunMkpatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool showProgress);
