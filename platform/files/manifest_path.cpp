/*
 * Splits a GBK name into pieces at its separators, refuses those a folder must not get, and joins
 * the rest as UTF-8. Checking comes before conversion because IsReservedPiece steps through GBK
 * bytes, and one refused piece refuses the whole name.
 */
#include "platform/files/manifest_path.h"

#include <vector>

#include "platform/text/ascii_case.h"
#include "platform/text/gbk.h"

bool IsReservedPiece(std::string_view piece) {
  if (piece.empty()) return false;
  const char last = piece.back();
  // Looking at the last byte is enough: a trail byte is never as low as a dot or a space.
  if (last == '.' || last == ' ') return true;
  for (size_t i = 0; i < piece.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(piece[i]);
    // A trail byte is never below 0x40, so none of these is half of a character.
    if (IsGbkLeadByte(c) && i + 1 < piece.size()) {
      ++i;
      continue;
    }
    if (c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
        c == '*') {
      return true;
    }
  }
  // The device names hold whatever follows the first dot, and spaces before it are dropped.
  std::string_view stem = piece.substr(0, piece.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : DEVICES) {
    if (EqualIgnoringAsciiCase(stem, device)) return true;
  }
  // "COM1" to "COM9" count, while "COM0" and "COM10" pass.
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    const std::string_view family = stem.substr(0, 3);
    if (EqualIgnoringAsciiCase(family, "COM") || EqualIgnoringAsciiCase(family, "LPT")) return true;
  }
  return false;
}

std::optional<std::string> ManifestNameToPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;

  std::vector<std::string_view> pieces;
  size_t pieceStart = 0;
  bool endsWithSeparator = false;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsGbkLeadByte(c) && i + 1 < name.size()) {
      // Both bytes are stepped over together, because a trail byte can be 0x5C, the code of "\",
      // and would split the character.
      i += 2;
      endsWithSeparator = false;
      continue;
    }
    if (c == '/' || c == '\\') {
      // Nothing is added between adjacent separators: "a//b" gives "a" and "b".
      if (i > pieceStart) pieces.push_back(name.substr(pieceStart, i - pieceStart));
      pieceStart = i + 1;
      endsWithSeparator = true;
    } else {
      endsWithSeparator = false;
    }
    ++i;
  }
  if (endsWithSeparator) return std::nullopt;
  if (pieceStart < name.size()) pieces.push_back(name.substr(pieceStart));

  std::string path;
  for (std::string_view piece : pieces) {
    if (piece == ".") continue;
    if (piece == ".." || IsReservedPiece(piece)) return std::nullopt;
    auto utf8 = GbkToUtf8(piece);
    if (!utf8 || utf8->empty()) return std::nullopt;
    if (!path.empty()) path += '/';
    path += *utf8;
  }
  // A name made of "." pieces alone, such as "./.", ends up here.
  if (path.empty()) return std::nullopt;
  return path;
}
