/*
 * Turns a manifest name into a relative native path in two passes: the first cuts the raw GBK
 * bytes at separators, the second checks each piece, converts it to UTF-8 and joins the results.
 */
#include "platform/files/manifest_path.h"

#include <vector>

#include "platform/text/gbk.h"

std::optional<std::string> ManifestNameToPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;

  std::vector<std::string_view> pieces;
  size_t pieceStart = 0;
  bool endsWithSeparator = false;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The second byte of a GBK character can be 0x5C, the code of a backslash. Both bytes are
    // skipped together so that it does not cut the name.
    if (IsGbkLeadByte(c) && i + 1 < name.size()) {
      i += 2;
      endsWithSeparator = false;
      continue;
    }
    if (c == '/' || c == '\\') {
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
    if (piece == "..") return std::nullopt;
    auto utf8 = GbkToUtf8(piece);
    if (!utf8 || utf8->empty()) return std::nullopt;
    if (!path.empty()) path += '/';
    path += *utf8;
  }
  // Reached with nothing when all pieces were ".".
  if (path.empty()) return std::nullopt;
  return path;
}
