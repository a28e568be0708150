#include "platform/text/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

// iconv descriptors are not shared between threads: each conversion opens its own. Opening
// is cheap next to what the callers do with the text.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view input,
                                   bool lossy) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(input.size() * 4 + 16);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(outPtr - out.data());
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    if (!lossy) {
      ok = false;
      break;
    }
    // Skip one bad byte and show a replacement character in its place.
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    if (outLeft < 3) {
      size_t used = static_cast<size_t>(outPtr - out.data());
      out.resize(out.size() * 2 + 3);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
    }
    std::memcpy(outPtr, REPLACEMENT, 3);
    outPtr += 3;
    outLeft -= 3;
    ++in;
    --inLeft;
  }
  if (ok) {
    // Flush any shift state (none for these encodings, but the call is cheap).
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(outPtr - out.data()));
  return out;
}

// Both encodings keep ASCII as it is. Most names of a game are ASCII, and a check of every
// file of an installation converts each of them: opening a converter for each cost more than
// the file's stat.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  return Convert("UTF-8", "GBK", gbk, false);
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert("GBK", "UTF-8", utf8, false);
}

std::string GbkToUtf8Lossy(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  return Convert("UTF-8", "GBK", gbk, true).value_or(std::string());
}
