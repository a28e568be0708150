#pragma once

#include <string>
#include <string_view>

// A path cut into its parts the way the game's names are cut: an optional drive ("X:"), the
// folder part up to and including the last "/" or "\", the base name, and the extension from
// the last "." of the file name on. Two-byte GBK characters are kept whole, so a trail byte
// 0x5C is never taken as a separator.
struct PathParts {
  std::string drive;
  std::string folder;
  std::string base;
  std::string extension;
};

PathParts SplitPath(std::string_view path);
