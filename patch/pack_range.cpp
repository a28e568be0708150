/*
 * Builds the path and Range header for reading part of a pack object, and checks that the
 * Content-Range of the answer names exactly that part.
 */
#include "patch/pack_range.h"

#include "patch/download_names.h"
#include "platform/inet/internet.h"

namespace {

// A decimal number without sign or leading zeros that fits 63 bits; moves `at` past it.
bool ReadCount(const std::string& text, size_t& at, uint64_t& value) {
  const size_t start = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Leaves room for any next digit, so the value stays within 63 bits.
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    ++at;
  }
  // "0" passes; an empty run and "07" fail.
  return at > start && (at - start == 1 || text[start] != '0');
}

}  // namespace

std::string PackObject(const char* fileUrlFormat, const Sha256Digest& pack) {
  // An entry with only `object` set gives the pack its path by the same rule as a download.
  ManifestEntry named;
  named.object = pack;
  return EntryDownloadObject(fileUrlFormat, named);
}

std::string RangeHeader(uint64_t first, uint64_t last) {
  // Both ends are inclusive: 100 bytes at offset 500 are 500-599.
  return "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

bool ContentRangeIs(const std::string& contentRange, uint64_t first, uint64_t last) {
  static const std::string UNIT = "bytes ";
  if (contentRange.compare(0, UNIT.size(), UNIT) != 0) return false;
  size_t at = UNIT.size();
  uint64_t from = 0;
  uint64_t to = 0;
  if (!ReadCount(contentRange, at, from) || at >= contentRange.size() || contentRange[at] != '-')
    return false;
  ++at;
  if (!ReadCount(contentRange, at, to) || at >= contentRange.size() || contentRange[at] != '/')
    return false;
  ++at;
  if (from != first || to != last) return false;
  // The server may give "*" for a total it does not know.
  if (contentRange.compare(at, std::string::npos, "*") == 0) return true;
  uint64_t total = 0;
  // `last` is inclusive, so 0-99/100 passes and 0-99/99 fails.
  return ReadCount(contentRange, at, total) && at == contentRange.size() && total > last;
}
