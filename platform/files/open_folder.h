#pragma once

#include <string>

#include "platform/files/file_handle.h"

// A folder held open to lock it and to rename its entries by name: both names stay in the same
// folder even if its path is renamed meanwhile. Failures leave errno telling why.
class OpenFolder {
 public:
  OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() { Close(); }

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_.Valid(); }

  // The lock only holders of this lock respect, held until the folder is closed. TryLock
  // returns at once; Lock waits for it.
  enum class TryLockResult { LOCKED, HELD_ELSEWHERE, FAILED };
  TryLockResult TryLock();
  bool Lock();

  // Renames `from` to `to`; fails when `to` exists.
  bool RenameNoReplace(const std::string& from, const std::string& to);
  // Swaps the two entries in one step: there is no moment without either.
  bool Exchange(const std::string& a, const std::string& b);
  // Renames `from` to `to`, replacing what `to` names.
  bool Rename(const std::string& from, const std::string& to);
  // Makes the folder's entries durable.
  bool Flush();
  // Makes all data of the file system that holds the folder durable.
  bool FlushFileSystem();

 private:
  FileHandle handle_;
};
