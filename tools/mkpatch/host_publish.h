#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Copies a built host to where a web server serves it, so that a client never reads a manifest
// that names an object not yet there: first every object, delta and download; then the
// signatures and the manifest, each replaced in one step. The objects that the previously
// published manifests named stay for `keepDays` after they were replaced (players in the middle
// of a run, and caches), as recorded in PUBLISH_JOURNAL_FILE in the destination.
inline constexpr const char* PUBLISH_JOURNAL_FILE = ".mkpatch-published";

struct PublishOptions {
  std::string hostDir;
  std::string dest;    // a folder, or an rsync destination "host:path"
  bool rsync = false;  // through rsync, also to a folder
  int keepDays = 7;
  int64_t now = 0;  // Unix seconds
  // Called after each file is in place in a destination folder, with its path inside it.
  std::function<void(const std::string&)> placed;
};

struct PublishReport {
  size_t copied = 0;   // files written to the destination
  size_t present = 0;  // objects already there, which never change
  size_t removed = 0;  // objects past their grace period
  std::vector<std::string> warnings;
};

// Throws MkpatchError when the host is not a built one or a step fails; a failed first phase
// leaves the destination's manifest as it was.
PublishReport PublishHost(const PublishOptions& options);

struct CollectReport {
  size_t kept = 0;     // objects named by the manifest served or one within its grace period
  size_t removed = 0;  // objects no such manifest names
};

// Removes from the destination folder `dest` the objects that neither its manifest nor one
// replaced less than `keepDays` before `now` names. Throws MkpatchError.
CollectReport CollectObjects(const std::string& dest, int keepDays, int64_t now);
