#pragma once

#include <optional>
#include <string>
#include <string_view>

// The manifest name of a release file, or why the client could not be given the file.
struct ManifestNameCheck {
  std::optional<std::string> name;  // GBK bytes, "/" between folders
  std::string refusal;              // set when `name` is not
};

// `relativePath` is the file's path under the release folder as it is on disk (UTF-8, "/"
// between folders, no "." or ".." pieces). The name must survive every step between here and
// the player's disk: one white-space-free token in a manifest line of at most 259 bytes, a
// request path that the web server maps back to the same bytes, and the client's own reading of
// the name as a path.
ManifestNameCheck ToManifestName(std::string_view relativePath);

// `bytes` for a message: printable ASCII and valid UTF-8 as they are, every other byte as \xNN.
std::string PrintableName(std::string_view bytes);

bool IsValidUtf8(std::string_view bytes);
