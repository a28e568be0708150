#include "platform/text/gbk.h"

#include <windows.h>

namespace {

constexpr UINT GBK = 936;

// Both encodings keep ASCII as it is, and most names of a game are ASCII.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Refuses, as the strict flags make the system do, a byte sequence that has no character: the
// system would otherwise put a default character in its place and say nothing.
std::optional<std::wstring> ToWide(UINT codePage, std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int wide =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(wide), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), wide) !=
      wide) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> FromWide(UINT codePage, std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // WC_ERR_INVALID_CHARS is for UTF-8 only; for a code page, the system says through
  // `usedDefault` that a character had no bytes of its own.
  const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* const used = codePage == CP_UTF8 ? nullptr : &usedDefault;
  const int bytes =
      WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, used);
  if (bytes <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(codePage, flags, wide.data(), size, out.data(), bytes, nullptr, used) !=
          bytes ||
      usedDefault) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> Convert(UINT to, UINT from, std::string_view text) {
  const std::optional<std::wstring> wide = ToWide(from, text);
  if (!wide) return std::nullopt;
  return FromWide(to, *wide);
}

}  // namespace

std::optional<std::string> GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  return Convert(CP_UTF8, GBK, gbk);
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert(GBK, CP_UTF8, utf8);
}

std::string GbkToUtf8Lossy(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  // A character at a time, as the strict conversion would refuse the whole text for one bad
  // byte: a bad byte is shown as U+FFFD and the next byte starts over.
  std::string out;
  for (size_t i = 0; i < gbk.size();) {
    const unsigned char c = static_cast<unsigned char>(gbk[i]);
    const size_t length = IsGbkLeadByte(c) && i + 1 < gbk.size() ? 2 : 1;
    if (std::optional<std::string> piece = GbkToUtf8(gbk.substr(i, length))) {
      out += *piece;
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}
