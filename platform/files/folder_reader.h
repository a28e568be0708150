#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_handle.h"
#include "platform/files/file_status.h"

// The entries of one folder ("." and ".." left out), and what can be done to an entry by its
// name relative to the folder, which stays the same folder while it is read even if its path
// is renamed meanwhile.
class FolderReader {
 public:
  FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  // False when the folder cannot be read (errno tells why); with Links::DO_NOT_FOLLOW also when
  // `path` itself is a symbolic link (ELOOP), whatever it points to.
  bool Open(const std::string& path, Links links = Links::FOLLOW);
  // The next entry's name; false at the end, or when reading failed (Failed, errno).
  bool Next(std::string& name);
  bool Failed() const;
  std::optional<FileStatus> StatusOf(const std::string& name, Links links) const;
  bool Remove(const std::string& name) const;
  // Opens an entry for reading; an invalid handle on failure.
  FileHandle OpenForReading(const std::string& name) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
