#pragma once

#include <string>

// The post-update program's work: the client that a self-update installed as "patch.exx" takes
// the place of "patch.exe" in the game folder.

// The variable of the environment through which the client tells the post-update program which
// process to wait for: the post-update program's command line is the program's name alone.
constexpr const char* CLIENT_PROCESS_VARIABLE = "PATCH_CLIENT_PID";

enum class PatcherReplacement {
  REPLACED,        // "patch.exe" is the new client now, and "patch.exx" is gone
  NO_NEW_PATCHER,  // there is no "patch.exx"
  NOT_A_FILE,      // "patch.exx" is a link, a folder or something else than a plain file
  FAILED,          // it could not be put in place; `error` says why; the old client stays
};

struct ReplacementResult {
  PatcherReplacement outcome = PatcherReplacement::FAILED;
  int error = 0;  // the system's error number, for FAILED
};

// Puts "patch.exx" of `folder` in the place of "patch.exe" in one step, durable before it
// returns, with the old client's permission bits and execute bits (the new one must start).
ReplacementResult ReplacePatcher(const std::string& folder);
