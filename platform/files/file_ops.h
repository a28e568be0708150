#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/file_handle.h"
#include "platform/files/file_time.h"

struct LocalFileInfo {
  uint64_t size = 0;
  FileTime lastWrite = 0;
  bool isDirectory = false;
};

// Length and last-write time of a file (symbolic links followed); nullopt when it is missing.
std::optional<LocalFileInfo> GetFileInfo(const std::string& path);

bool PathExists(const std::string& path);

// One folder; fails when it cannot be created (also when something is already there).
bool CreateFolder(const std::string& path);

// Every folder of `folder` ("a/b/c", separators "/"), one level at a time. A level that already
// exists is accepted whatever it is. False when a level cannot be created.
bool CreateFolders(const std::string& folder);

// Sets the last-access and last-write times of an open file (this platform keeps no creation
// time that a program can set).
bool SetFileTimes(FileHandle file, FileTime time);
bool SetFileTimes(const std::string& path, FileTime time);

// Whether something is at `path`, symbolic links followed (a dangling link is nothing).
bool Exists(const std::string& path);

// Whether this process may create and remove entries in the folder `path`.
bool MayWriteInto(const std::string& path);

// One folder with `permissions` (less the process's mask); errno tells why it failed.
bool CreateFolder(const std::string& path, FilePermissions permissions);

bool RemoveFile(const std::string& path);
bool RemoveEmptyFolder(const std::string& path);
// Renames `from` to `to`, replacing a file there.
bool RenamePath(const std::string& from, const std::string& to);
// A second name `to` for the file `from`.
bool LinkFile(const std::string& from, const std::string& to);
bool SetPermissions(const std::string& path, FilePermissions permissions);

// The absolute path without symbolic links, "." or ".."; nullopt when it cannot be resolved.
std::optional<std::string> ResolvePath(const std::string& path);
