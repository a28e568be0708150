#include "patch/manifest_entry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads one decimal number that fits in 32 bits, signed or unsigned; moves `p` past it.
bool ReadNumber(const char*& p, int64_t& value) {
  while (*p != '\0' && IsBlank(*p)) ++p;
  if (*p == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(p, &end, 10);
  if (end == p || errno == ERANGE || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) {
    return false;
  }
  if (*end != '\0' && !IsBlank(*end)) return false;
  p = end;
  value = n;
  return true;
}

}  // namespace

std::optional<ManifestEntry> ParseManifestEntry(const char* line) {
  const char* p = line;
  int64_t numbers[4];
  for (auto& n : numbers) {
    if (!ReadNumber(p, n)) return std::nullopt;
  }
  while (*p != '\0' && IsBlank(*p)) ++p;
  const char* nameStart = p;
  while (*p != '\0' && !IsBlank(*p)) ++p;
  if (p == nameStart) return std::nullopt;
  ManifestEntry entry;
  entry.compressedSize = static_cast<int32_t>(numbers[0]);
  entry.fileSize = static_cast<uint32_t>(numbers[1]);
  entry.timeStamp = static_cast<uint32_t>(numbers[2]);
  entry.compression = static_cast<int32_t>(numbers[3]);
  entry.name.assign(nameStart, static_cast<size_t>(p - nameStart));
  ParseEntryTokens(p, entry);
  return entry;
}

void ParseEntryTokens(const char* p, ManifestEntry& entry) {
  bool sawHash = false;
  for (;;) {
    while (*p != '\0' && IsBlank(*p)) ++p;
    if (*p == '\0') return;
    const char* start = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    const std::string_view token(start, static_cast<size_t>(p - start));
    const size_t equals = token.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = token.substr(0, equals);
    const std::string_view value = token.substr(equals + 1);
    if (key == "h" && !sawHash) {
      sawHash = true;
      entry.hash = ParseSha256Hex(value);
    }
  }
}

std::optional<uint32_t> ParseManifestCount(const char* line) {
  const char* p = line;
  while (*p != '\0' && IsBlank(*p)) ++p;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(p, &end, 10);
  if (end == p || errno == ERANGE || n < 0 || n > INT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::string FormatFileUrl(const char* fileUrlFormat, const std::string& name) {
  std::string format = fileUrlFormat;
  const size_t at = format.rfind("%s");
  if (at == std::string::npos) return format + name;
  return format.substr(0, at) + name + format.substr(at + 2);
}
