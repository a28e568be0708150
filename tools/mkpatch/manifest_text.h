#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/sha256.h"

// Named apart from the client's ManifestEntry: both end up in one program.
struct ManifestLine {
  uint64_t downloadSize = 0;  // at most 2^31 - 1: the client reads it as a signed 32-bit number
  uint32_t fileSize = 0;
  uint32_t dosStamp = 0;
  int32_t compression = 0;                               // 0 stored, 1 raw deflate
  std::string name;                                      // GBK, "/" between folders
  Sha256Digest hash{};                                   // of the installed file
  std::vector<std::pair<std::string, uint64_t>> deltas;  // base hash (hex) and size of each delta
  std::optional<Sha256Digest> object;                    // of the download's bytes
  std::vector<Sha256Digest> deltaObjects;  // of each delta's bytes, in the order of `deltas`
  std::optional<Sha256Digest> pack;        // of the pack that also holds them
  uint64_t packOffset = 0;                 // where in that pack
};

// The longest entry line, its line end included: clients read a line into 1024 bytes, the last
// one for the terminating NUL.
inline constexpr size_t MAX_ENTRY_LINE = 1023;

// The manifest format's version, the first number of line 2.
inline constexpr int MANIFEST_FORMAT_VERSION = 1;

// The text of Update.lst: a line naming the tool and the build time; the format version, the
// build time in Unix seconds and the total size of all files modulo 2^31; the entry count; one
// line per entry: the five fields the client reads, then "h=<SHA-256 of the file, hex>", a token
// that clients which do not know it ignore.
// After h=, one "d=<first 16 hex digits of the base's hash>:<size>" token per delta, then
// "o=<SHA-256 of the download, hex>": the name under which the download is also an object; then
// one "do=<first 16 hex digits of the base's hash>:<SHA-256 of the delta, hex>" per delta, the
// name under which that delta is an object, as many as fit in MAX_ENTRY_LINE. Clients that know
// d= but not do= keep asking for a delta by its file's name, which the host keeps serving.
// For a download that also lies in a pack, "p=<SHA-256 of the pack, hex>:<offset>:<size>"
// comes right after o=.
std::string ManifestText(const std::vector<ManifestLine>& entries, int64_t buildTime);
