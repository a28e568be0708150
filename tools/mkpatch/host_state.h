#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/crypto/sha256.h"
#include "platform/files/exact_time.h"

// What mkpatch remembers of each file it put on a host, so that a rebuild keeps the download of
// a file whose size and last-write time have not changed.
struct StateEntry {
  uint64_t size = 0;
  ExactTime lastWrite;
  uint64_t downloadSize = 0;
  int32_t compression = 0;
  std::optional<Sha256Digest> hash;  // of the file; a record older than hashes has none
};

// By manifest name (GBK).
using HostState = std::map<std::string, StateEntry>;

// nullopt when the file is missing or is not a state file of this version or the one before it
// (which records no hashes).
std::optional<HostState> ReadHostState(const std::string& path);

// Throws MkpatchError when the file cannot be written.
void WriteHostState(const std::string& path, const HostState& state);
