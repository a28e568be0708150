#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ManifestEntry {
  uint64_t downloadSize = 0;  // at most 2^31 - 1: the client reads it as a signed 32-bit number
  uint32_t fileSize = 0;
  uint32_t dosStamp = 0;
  int32_t compression = 0;  // 0 stored, 1 raw deflate
  std::string name;         // GBK, "/" between folders
};

// The manifest format's version, the first number of line 2.
inline constexpr int MANIFEST_FORMAT_VERSION = 1;

// The text of Update.lst: a line naming the tool and the build time; the format version, the
// build time in Unix seconds and the total size of all files modulo 2^31; the entry count; one
// line per entry.
std::string ManifestText(const std::vector<ManifestEntry>& entries, int64_t buildTime);
