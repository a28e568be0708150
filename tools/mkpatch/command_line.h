#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/mkpatch/signing_key.h"

// Exit statuses of mkpatch.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FINDINGS = 1;  // build: files refused; check-lists: problems found;
                                         // sign-lists: not signed because of such problems
inline constexpr int EXIT_TROUBLE = 2;   // wrong usage, or a folder or file that cannot be used

// mkpatch with its arguments (without the program name). Results go to `out`, messages to
// `err`; a progress line goes to `err` when `showProgress` (a terminal). `ask` gets the
// passphrase of an encrypted key given without --passphrase-file (null: nobody to ask).
int RunMkpatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool showProgress, const PassphraseAsker& ask = nullptr);
