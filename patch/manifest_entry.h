#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/sha256.h"

// A delta listed for an entry: it rebuilds the entry's file from the local file whose SHA-256
// begins with `basePrefix`.
struct DeltaRef {
  std::string basePrefix;  // 16 lower-case hex digits
  uint32_t size = 0;       // bytes of the delta's download
  // do=<base prefix>:<SHA-256 of the delta's bytes>: the host also serves the delta under that
  // content's name. Its file name serves another delta once the file changes again from the
  // same base, which a cache may still hold.
  std::optional<Sha256Digest> object;
};

// Where an entry's download lies inside a pack object.
struct PackPlace {
  Sha256Digest pack{};  // of the whole pack's bytes: its object name
  uint64_t offset = 0;
  uint32_t length = 0;  // at least 1
};

// One entry line of the update manifest: five fields separated by white space, then any number
// of `key=value` tokens that older clients never read.
struct ManifestEntry {
  int32_t compressedSize = 0;
  uint32_t fileSize = 0;
  uint32_t timeStamp = 0;  // DOS date in the high 16 bits, DOS time in the low 16
  int32_t compression = 0;
  std::string name;  // GBK bytes, one token
  // From the `key=value` tokens after the name, which older clients never read.
  std::optional<Sha256Digest> hash;  // h=: of the installed file
  std::vector<DeltaRef> deltas;      // d=<base prefix>:<size>, one token per delta
  // o=: the SHA-256 of the download's bytes, which the host also serves under a name made of it
  // (a name that never serves other bytes, so caches may keep it for ever).
  std::optional<Sha256Digest> object;
  // p=<pack hex>:<offset>:<length>: the same bytes also lie at `offset` in the pack object of
  // that hash, beside other small downloads, so that a run of them costs one request.
  std::optional<PackPlace> pack;
};

// nullopt when the line does not give all five fields, or a number does not fit 32 bits. The
// tokens after the name are optional: one that is unknown or malformed is passed over, so a
// line never stops being an entry because of them.
std::optional<ManifestEntry> ParseManifestEntry(const char* line);

// Reads the `key=value` tokens that follow an entry's name into `entry`.
void ParseEntryTokens(const char* tokens, ManifestEntry& entry);

// The entry count of the manifest's third line: the decimal number it starts with (after
// white space), 0 to 2^31 - 1; nullopt when there is none, it is negative or too large.
std::optional<uint32_t> ParseManifestCount(const char* line);

// The file URL: `fileUrlFormat` is the base URL followed by "%s"; the name takes the place of
// that last "%s" and nothing else in the format is interpreted.
std::string FormatFileUrl(const char* fileUrlFormat, const std::string& name);
