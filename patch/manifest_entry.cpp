/*
 * Turns lines of manifest text into ManifestEntry values and puts a file name into a URL format.
 * ParseManifestEntry needs four numbers and a name and rejects the whole line when one is missing
 * or out of range. The rest of the line goes to ParseEntryTokens, where a malformed token is
 * dropped and the entry stands. The helpers for single tokens return nullopt rather than a
 * half-filled value, and no state is kept between calls.
 */
#include "patch/manifest_entry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The cast matters because names hold GBK bytes: a negative char passed to isspace is undefined
// behaviour.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads one decimal number that fits in 32 bits, signed or unsigned; moves `p` past it.
bool ReadNumber(const char*& p, int64_t& value) {
  while (*p != '\0' && IsBlank(*p)) ++p;
  if (*p == '\0') return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  long long n = std::strtoll(p, &end, 10);
  // The range joins int32 and uint32, since fields of both kinds are read here: -1 and 4294967295
  // both pass, 4294967296 does not.
  if (end == p || errno == ERANGE || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) {
    return false;
  }
  // A number must end at white space or the end of the line, so "12ab" fails instead of leaving
  // "ab" for the next field.
  if (*end != '\0' && !IsBlank(*end)) return false;
  p = end;
  value = n;
  return true;
}

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "<16 hex>:<size>", the size a decimal number from 1 to 2^32 - 1 without a sign.
std::optional<DeltaRef> ParseDeltaToken(std::string_view value) {
  constexpr size_t PREFIX = 16;
  // The shortest form is 16 digits, a colon and one digit; testing the length first keeps
  // value[PREFIX] in range.
  if (value.size() < PREFIX + 2 || value[PREFIX] != ':') return std::nullopt;
  DeltaRef delta;
  delta.basePrefix.assign(value.substr(0, PREFIX));
  if (!IsLowerHex(delta.basePrefix)) return std::nullopt;
  const std::string_view digits = value.substr(PREFIX + 1);
  // Ten digits give at most 9999999999, so the 64-bit sum below cannot overflow before it is
  // compared with UINT32_MAX.
  if (digits.size() > 10) return std::nullopt;
  uint64_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  if (size == 0 || size > UINT32_MAX) return std::nullopt;
  delta.size = static_cast<uint32_t>(size);
  return delta;
}

// "<16 hex>:<64 hex>": a delta's base prefix and the hash of its bytes.
std::optional<std::pair<std::string, Sha256Digest>> ParseDeltaObjectToken(std::string_view value) {
  constexpr size_t PREFIX = 16;
  if (value.size() != PREFIX + 1 + 64 || value[PREFIX] != ':') return std::nullopt;
  const std::string_view prefix = value.substr(0, PREFIX);
  const std::string_view hex = value.substr(PREFIX + 1);
  if (!IsLowerHex(prefix) || !IsLowerHex(hex)) return std::nullopt;
  std::optional<Sha256Digest> digest = ParseSha256Hex(hex);
  if (!digest) return std::nullopt;
  return std::make_pair(std::string(prefix), *digest);
}

// A decimal number without a sign, at most `max`.
std::optional<uint64_t> ParseDecimal(std::string_view digits, uint64_t max) {
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Compares before multiplying, so nothing overflows. With max 25 and value 2, digit 5 passes
    // (20 / 10 = 2) and digit 6 fails (19 / 10 = 1). It needs max to be at least 9, or max - digit
    // would wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "<64 hex>:<offset>:<length>", the length from 1 to 2^31 - 1 like a download's size.
std::optional<PackPlace> ParsePackToken(std::string_view value) {
  constexpr size_t HEX = 64;
  // 68 characters at least: 64 hex digits, a colon, one digit, a colon, one digit.
  if (value.size() < HEX + 4 || value[HEX] != ':' || !IsLowerHex(value.substr(0, HEX)))
    return std::nullopt;
  const std::optional<Sha256Digest> pack = ParseSha256Hex(value.substr(0, HEX));
  const std::string_view numbers = value.substr(HEX + 1);
  const size_t colon = numbers.find(':');
  if (!pack || colon == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> offset = ParseDecimal(numbers.substr(0, colon), INT64_MAX);
  // A third colon lands in this part and fails as a non-digit.
  const std::optional<uint64_t> length = ParseDecimal(numbers.substr(colon + 1), INT32_MAX);
  if (!offset || !length || *length == 0) return std::nullopt;
  return PackPlace{*pack, *offset, static_cast<uint32_t>(*length)};
}

}  // namespace

void ParseEntryTokens(const char* tokens, ManifestEntry& entry) {
  const char* p = tokens;
  // Only the first h= counts: a line cannot name two versions of one file.
  bool sawHash = false;
  // Held back until the whole line is read, because a do= token may stand before the d= token it
  // belongs to.
  std::vector<std::pair<std::string, Sha256Digest>> deltaObjects;
  for (;;) {
    while (*p != '\0' && IsBlank(*p)) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    const std::string_view token(start, static_cast<size_t>(p - start));
    // A malformed first h= still sets sawHash, so the entry stays without a hash even if a good h=
    // follows.
    if (token.substr(0, 2) == "h=" && !sawHash) {
      sawHash = true;
      if (IsLowerHex(token.substr(2))) entry.hash = ParseSha256Hex(token.substr(2));
    } else if (token.substr(0, 2) == "o=" && !entry.object) {
      // Here the test is on the value itself: after a malformed o= a later one can still fill it,
      // and the same holds for p=.
      if (IsLowerHex(token.substr(2))) entry.object = ParseSha256Hex(token.substr(2));
    } else if (token.substr(0, 2) == "p=" && !entry.pack) {
      entry.pack = ParsePackToken(token.substr(2));
    } else if (token.substr(0, 2) == "d=") {
      if (auto delta = ParseDeltaToken(token.substr(2))) entry.deltas.push_back(std::move(*delta));
    } else if (token.substr(0, 3) == "do=") {
      if (auto object = ParseDeltaObjectToken(token.substr(3)))
        deltaObjects.push_back(std::move(*object));
    }
  }
  // The first name given for a base counts, as for h=.
  for (const auto& [prefix, digest] : deltaObjects) {
    // Every delta with this base gets the name; a do= whose base has no d= is dropped.
    for (DeltaRef& delta : entry.deltas) {
      if (delta.basePrefix == prefix && !delta.object) delta.object = digest;
    }
  }
}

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
  // Values outside the field's own type wrap: 4294967295 becomes -1 here, and -1 becomes
  // 4294967295 in the unsigned fields.
  entry.compressedSize = static_cast<int32_t>(numbers[0]);
  entry.fileSize = static_cast<uint32_t>(numbers[1]);
  entry.timeStamp = static_cast<uint32_t>(numbers[2]);
  entry.compression = static_cast<int32_t>(numbers[3]);
  entry.name.assign(nameStart, static_cast<size_t>(p - nameStart));
  // `p` stands on the blank or the terminator after the name, so a line without tokens simply adds
  // nothing.
  ParseEntryTokens(p, entry);
  return entry;
}

std::optional<uint32_t> ParseManifestCount(const char* line) {
  const char* p = line;
  while (*p != '\0' && IsBlank(*p)) ++p;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(p, &end, 10);
  // Unlike ReadNumber, this accepts text right after the digits: "120x" gives 120.
  if (end == p || errno == ERANGE || n < 0 || n > INT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::string FormatFileUrl(const char* fileUrlFormat, const std::string& name) {
  std::string format = fileUrlFormat;
  // Plain replacement, not printf, so a "%20" in the base or a percent sign in the name stays as
  // it is. "base/%s" with "a.dat" gives "base/a.dat"; without "%s" the name is appended.
  const size_t at = format.rfind("%s");
  if (at == std::string::npos) return format + name;
  return format.substr(0, at) + name + format.substr(at + 2);
}
