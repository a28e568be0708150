#pragma once

// Windows only: what the platform layer's Windows sources share. No system type is declared
// here; the sources convert handles themselves.

#include <optional>
#include <string>
#include <string_view>

// UTF-8 to UTF-16 and back; nullopt for text that is not valid in the other form.
std::optional<std::wstring> WideFromUtf8(std::string_view utf8);
std::optional<std::string> Utf8FromWide(std::wstring_view wide);

// A path of this layer (UTF-8, "/" or "\" between folders) as the wide functions take it: "\"
// between folders, and absolute paths (and relative ones too long for the classic limit) made
// whole and given the "\\?\" prefix, so that a game folder deep in a user's profile still works.
// Empty when the path is not valid UTF-8 (errno EILSEQ).
std::wstring NativePath(const std::string& path);

// errno from the calling thread's last system error, for callers that read errno.
void SetErrnoFromLastError();
