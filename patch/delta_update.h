#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "patch/manifest_entry.h"
#include "platform/files/file_time.h"

class CHttpConnection;
class PartialFile;
class ProgressView;
class RateLimiter;
class TransferTally;

// What a delta needs of the run, which provides it (ContextDeltaMediator).
class DeltaMediator {
 public:
  virtual ~DeltaMediator() = default;
  // The update server's connection; null when there is none.
  virtual CHttpConnection* Connection() = 0;
  virtual RateLimiter& Limiter() = 0;
  virtual const std::atomic<ProgressView*>& View() = 0;
  // Where the delta's bytes are counted for the progress line; null: nowhere.
  virtual TransferTally* Tally() { return nullptr; }
  // The new client is on its way: the run ends with it.
  virtual bool SelfUpdating() = 0;
  // Writes a game file under the run's rules for installs: `write` fills the file made beside
  // `target` (in `folder`, with permission bits `mode`), which then goes in place. False when
  // installs have stopped, when `write` fails or the file cannot be put in place.
  virtual bool Install(const std::string& folder, const std::string& target, unsigned mode,
                       const std::function<bool(PartialFile&)>& write) = 0;
  // A file was brought up to date: the retries of the run start again from none.
  virtual void Installed() = 0;
};

// Brings an out-of-date entry up to date from one of its deltas, when the local file is a base
// that one was made against: downloads the delta (the label counting its percentage as for a
// full download), rebuilds the file beside the target from the local one, checks it against
// the entry's hash, and puts it in place with the entry's time. True when the file was
// installed. False when no delta applies or anything fails; the local file is then as it was
// and the caller takes the full download. Never changes `state` and never shows anything.
// `name` is the caller's name buffer, as for DownloadFile. A delta the manifest names by its
// content (do=) is asked for under that name, in the folder of `fileUrlFormat`, and must hash
// to it; one without comes from beside the file's URL, as hosts built before had it.
bool UpdateFromDelta(DeltaMediator& run, const ManifestEntry& entry, const std::string& fileUrl,
                     const char* fileUrlFormat, const char* name, FileTime fileTime);
