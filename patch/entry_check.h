#pragma once

#include <optional>
#include <string>

#include "patch/manifest_entry.h"
#include "patch/name_spellings.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_time.h"

// What the per-entry step decides for one manifest line before it downloads anything. The
// downloads ahead decide with the same function, so that they fetch only what the step will.
struct EntryCheck {
  ManifestEntry entry;
  // False for an entry that can never be installed (a bad time stamp, a name that leaves the
  // game folder, lies directly in the download folder, does not fit its buffer or is another
  // spelling of an earlier entry's name): it is dealt with without a request.
  bool installable = false;
  FileTime fileTime = 0;
  std::string fileUrl;
  std::string downloadObject;  // the request path of its download (EntryDownloadObject)
  bool newPatcher = false;     // the entry is "patch.exx"
  bool needsUpdate = false;    // the local file differs
  // The local file it was compared with ("patch.exe" for a new patcher not yet there).
  std::string comparedPath;
  std::optional<LocalFileInfo> local;
};

// The programs that the client itself starts (the login program, the post-update program and
// the new patcher it starts), by their path in the game folder.
bool IsStartedByClient(const std::string& target);

// nullopt when the line is no entry line (skipped, not counted). With `requireHash` (a client
// that checks signatures), an entry without the hash of its file can never be installed.
// `spellings` holds the names of the entries read before this one in the same reading of the
// manifest; the entry's name is added to it.
std::optional<EntryCheck> CheckEntry(const char* line, const char* fileUrlFormat, bool requireHash,
                                     NameSpellings& spellings);

// Adds the entry's name to `spellings` as CheckEntry does, without looking at the local file.
void NoteEntrySpelling(const char* line, bool requireHash, NameSpellings& spellings);
