#pragma once

#include <optional>
#include <string>
#include <string_view>

// A manifest name (GBK bytes, "/" or "\" between folders, relative to the game folder) as a
// native relative path (UTF-8, "/" between folders). nullopt for a name that must never be
// written: empty, absolute, with a drive, naming a folder (ending in a separator), with a ".."
// piece, or not valid GBK. Runs of separators count as one and "." pieces are dropped.
std::optional<std::string> ManifestNameToPath(std::string_view gbkName);
