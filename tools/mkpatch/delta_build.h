#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkpatch/delta_index.h"
#include "tools/mkpatch/host_state.h"

// The most versions a file's deltas are made from: each is one token on the entry's line,
// which the client reads into a buffer of 1024 bytes.
inline constexpr unsigned MAX_DELTA_HISTORY = 8;

struct DeltaOptions {
  unsigned history = 2;   // versions to make deltas from, the host's current one first; 0: none
  double fraction = 0.5;  // a delta is published when smaller than this part of the download
  int level = 0;          // zstd level; 0: DELTA_LEVEL
  unsigned threads = 1;
};

// One file of the new release.
struct DeltaFile {
  std::string name;      // manifest name
  std::string source;    // the release file
  uint64_t size = 0;     // as scanned
  bool changed = false;  // given a new download in this build
  uint64_t downloadSize = 0;
  std::string hash;  // of the file, as the manifest lists it
  // Its download lies in a pack: a range of the pack brings it with its neighbours, where a
  // delta would cost a request of its own to save a few KiB.
  bool packed = false;
};

struct DeltaBuild {
  DeltaIndex index;  // the new host's record
  size_t made = 0;   // deltas written
  uint64_t bytes = 0;
};

// Where mkpatch keeps the downloads of earlier versions that deltas are made from: beside the
// host folder, so that no client reaches them, under the version's SHA-256.
std::string HistoryFolder(const std::string& hostPath);

// Records every file's hash, and for each changed file makes
// deltas from the version `oldHost` serves (its download, found through `oldState`) and from the
// earlier ones in the history, writing those worth publishing into `staging`. The download the
// host served before is linked into the history. Unchanged files publish no deltas: whoever
// has their last version is up to date. Throws MkpatchError when a file cannot be read or
// written.
DeltaBuild BuildDeltas(const std::vector<DeltaFile>& files, const std::string& oldHost,
                       const HostState& oldState, const DeltaIndex& oldIndex,
                       const std::string& staging, const DeltaOptions& options);

// After the new host is published: drops from the history every version its record no longer
// names. Returns warnings for what could not be removed.
std::vector<std::string> PruneHistory(const std::string& hostPath, const DeltaIndex& index);
