#include "platform/text/path_split.h"

#include "platform/text/gbk.h"

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  if (path.size() >= 2 && path[1] == ':' && !IsGbkLeadByte(static_cast<unsigned char>(path[0]))) {
    parts.drive = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  // One pass over whole characters: remember where the last separator and the last dot are.
  size_t folderEnd = 0;  // one past the last separator
  size_t lastDot = std::string_view::npos;
  for (size_t i = 0; i < path.size();) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsGbkLeadByte(c) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (c == '/' || c == '\\') {
      folderEnd = i + 1;
      lastDot = std::string_view::npos;
    } else if (c == '.') {
      lastDot = i;
    }
    ++i;
  }
  parts.folder = std::string(path.substr(0, folderEnd));
  if (lastDot != std::string_view::npos) {
    parts.base = std::string(path.substr(folderEnd, lastDot - folderEnd));
    parts.extension = std::string(path.substr(lastDot));
  } else {
    parts.base = std::string(path.substr(folderEnd));
  }
  return parts;
}
