#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What WriteFileReplacing does when `path` exists already.
enum class ExistingFile { REPLACE, KEEP };

// Makes `text` the whole content of `path` in one step: a temporary file beside it is written,
// flushed, renamed over `path`, and the folder flushed. A reader sees the old content or the
// new, never part of one, and the old file is never written to (a hard link to it keeps the old
// text). `mode` is the new file's permission bits exactly, whatever the umask; the temporary file
// never has wider ones. With ExistingFile::KEEP an existing `path` stays as it is and the call
// fails with EEXIST. False with errno set on failure: `path` is then as it was before.
bool WriteFileReplacing(const std::string& path, std::string_view text, unsigned mode = 0644,
                        ExistingFile existing = ExistingFile::REPLACE);

// Puts the file at `from` in the place of `to` in one step, once its data is on disk, and makes
// the change of the folder durable: `to` is the old file or the new one, never part of either,
// also after a power cut. `from` keeps its permission bits. False with errno set on failure: both
// are then as they were.
bool MoveFileReplacing(const std::string& from, const std::string& to);

// The whole content of the local file at `path`. Nullopt with errno set when it cannot be opened
// or read, or (EFBIG) when it holds more than `limit` bytes.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit);
