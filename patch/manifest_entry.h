#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/crypto/sha256.h"

// One entry line of the update manifest: five fields separated by white space, then any number
// of `key=value` tokens that older clients never read.
struct ManifestEntry {
  int32_t compressedSize = 0;
  uint32_t fileSize = 0;
  uint32_t timeStamp = 0;  // DOS date in the high 16 bits, DOS time in the low 16
  int32_t compression = 0;
  std::string name;        // GBK bytes, one token
  // `h=`: SHA-256 of the installed file. Absent also when the token is not 64 hex digits.
  std::optional<Sha256Digest> hash;
};

// Walks the tokens after the name (`p` points just past it) and fills what they announce.
// Tokens of unknown keys, and tokens without "=", are passed over.
void ParseEntryTokens(const char* p, ManifestEntry& entry);

// nullopt when the line does not give all five fields, or a number does not fit 32 bits.
std::optional<ManifestEntry> ParseManifestEntry(const char* line);

// The entry count of the manifest's third line: the decimal number it starts with (after
// white space), 0 to 2^31 - 1; nullopt when there is none, it is negative or too large.
std::optional<uint32_t> ParseManifestCount(const char* line);

// The file URL: `fileUrlFormat` is the base URL followed by "%s"; the name takes the place of
// that last "%s" and nothing else in the format is interpreted.
std::string FormatFileUrl(const char* fileUrlFormat, const std::string& name);
