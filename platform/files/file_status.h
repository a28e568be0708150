#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/exact_time.h"
#include "platform/files/file_handle.h"

enum class FileKind { PLAIN, FOLDER, LINK, OTHER };

struct FileStatus {
  FileKind kind = FileKind::OTHER;
  uint64_t size = 0;
  FilePermissions permissions = 0;  // with the set-id and sticky bits
  ExactTime lastWrite;
  ExactTime lastChange;  // of the data or of the entry (permissions, links)
  uint64_t device = 0;   // the file system that holds it
  uint64_t names = 0;    // how many names (hard links) the file has
};

enum class Links { FOLLOW, DO_NOT_FOLLOW };

// nullopt when the path cannot be looked at (missing, no permission); errno tells why.
std::optional<FileStatus> StatusOf(const std::string& path, Links links = Links::FOLLOW);
std::optional<FileStatus> StatusOf(FileHandle file);
// The entry `name` of the folder open at `folder`.
std::optional<FileStatus> StatusInFolder(FileHandle folder, const std::string& name, Links links);
