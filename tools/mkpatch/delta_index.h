#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// mkpatch's record, in the host folder beside its state file, of every file's version hashes
// and the deltas published for it. Hashes are 64 lower-case hex digits of SHA-256.
struct PublishedDelta {
  std::string baseHash;
  uint64_t size = 0;
};

struct FileVersions {
  std::string hash;                  // of the file as the host serves it
  std::vector<std::string> earlier;  // versions before the one the host served before this
                                     // one, newest first; their downloads are in the history
  std::vector<PublishedDelta> deltas;
};

// By manifest name (GBK).
using DeltaIndex = std::map<std::string, FileVersions>;

inline constexpr std::string_view DELTA_INDEX_FILE = ".mkpatch-deltas";

// The download of a delta: the file's name, the base's first 16 hex digits and ".zd". It never
// meets another download: those end in ".mz", and two delta names of the same length share
// their file's name, so they differ in the digits.
inline std::string DeltaName(std::string_view manifestName, std::string_view baseHash) {
  return std::string(manifestName) + "." + std::string(baseHash.substr(0, 16)) + ".zd";
}

// nullopt when the file is missing or not an index of this version.
std::optional<DeltaIndex> ReadDeltaIndex(const std::string& path);

// Throws MkpatchError when the file cannot be written.
void WriteDeltaIndex(const std::string& path, const DeltaIndex& index);
