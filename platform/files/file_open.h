#pragma once

#include <string>

#include "platform/files/file_handle.h"

enum class OpenMode {
  READ,
  READ_NO_LINK,    // fails on a symbolic link
  WRITE,           // created when missing, kept as it is otherwise
  WRITE_EMPTIED,   // created when missing, emptied otherwise
  WRITE_NEW,       // fails when something is already there
  READ_WRITE_NEW,  // the same, also for reading
};

// Opens `path`; not inherited by programs this process starts. `permissions` are those of a
// file it creates (less what the process's mask takes away). An invalid handle on failure, with
// errno telling why.
FileHandle OpenFile(const std::string& path, OpenMode mode, FilePermissions permissions = 0666);

// Creates and opens a new file of a unique name: `path` ends in "XXXXXX", which is replaced.
FileHandle CreateUniqueFile(std::string& path);

// Opens the file at `path` that a rename is about to replace, to be closed after it: the last
// close, which frees a large file's blocks, is then not the rename's work. An invalid handle
// where a file held open cannot be replaced (Windows), or when it cannot be opened.
FileHandle HoldForReplacement(const std::string& path);
