#pragma once

#include <optional>
#include <string>
#include <string_view>

// A manifest name (GBK bytes, "/" or "\" between folders, relative to the game folder) as a
// native relative path (UTF-8, "/" between folders). nullopt for a name that must never be
// written: empty, absolute, with a drive, naming a folder (ending in a separator), with a ".."
// piece, or not valid GBK; also a name no Windows folder can hold (IsReservedPiece), on every
// system, so that a host installs the same files for every player. Runs of separators count as
// one and "." pieces are dropped.
std::optional<std::string> ManifestNameToPath(std::string_view gbkName);

// Whether one piece of a name (GBK bytes between separators, not "." or "..") is one that a
// Windows folder cannot hold as it is: a device name ("CON", "PRN", "AUX", "NUL", "COM1".."COM9",
// "LPT1".."LPT9", "CONIN$", "CONOUT$"), in any case and also with an extension ("nul.txt");
// ending in a dot or a space (the system drops them, so two names become one file); holding ":"
// (a stream of another file) or one of < > " | ? * or a control character.
bool IsReservedPiece(std::string_view piece);
