#pragma once

#include <optional>
#include <string>

#include "patch/manifest_entry.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_time.h"

// What the per-entry step decides for one manifest line before it downloads anything. The
// downloads ahead decide with the same function, so that they fetch only what the step will.
struct EntryCheck {
  ManifestEntry entry;
  // False for an entry that can never be installed (a bad time stamp, a name that leaves the
  // game folder, lies directly in the download folder or does not fit its buffer): it is dealt
  // with without a request.
  bool installable = false;
  FileTime fileTime = 0;
  std::string fileUrl;
  bool newPatcher = false;   // the entry is "patch.exx"
  bool needsUpdate = false;  // the local file differs
  // The local file it was compared with ("patch.exe" for a new patcher not yet there).
  std::string comparedPath;
  std::optional<LocalFileInfo> local;
};

// The programs that the client itself starts (the login program, the post-update program and
// the new patcher it starts), by their path in the game folder.
bool IsStartedByClient(const std::string& target);

// nullopt when the line is no entry line (skipped, not counted). With `requireHash` (a client
// that checks signatures), an entry without the hash of its file can never be installed.
std::optional<EntryCheck> CheckEntry(const char* line, const char* fileUrlFormat, bool requireHash);
