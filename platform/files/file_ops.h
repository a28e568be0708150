#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
bool SetFileTimes(int fd, FileTime time);
bool SetFileTimes(const std::string& path, FileTime time);
