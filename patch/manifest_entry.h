#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One entry line of the update manifest: five fields separated by white space.
struct ManifestEntry {
  int32_t compressedSize = 0;
  uint32_t fileSize = 0;
  uint32_t timeStamp = 0;  // DOS date in the high 16 bits, DOS time in the low 16
  int32_t compression = 0;
  std::string name;        // GBK bytes, one token
};

// nullopt when the line does not give all five fields, or a number does not fit 32 bits.
std::optional<ManifestEntry> ParseManifestEntry(const char* line);

// The entry count of the manifest's third line: the decimal number it starts with (after
// white space), 0 to 2^31 - 1; nullopt when there is none, it is negative or too large.
std::optional<uint32_t> ParseManifestCount(const char* line);

// The file URL: `fileUrlFormat` is the base URL followed by "%s"; the name takes the place of
// that last "%s" and nothing else in the format is interpreted.
std::string FormatFileUrl(const char* fileUrlFormat, const std::string& name);
