#pragma once

#include <memory>
#include <string>

#include "platform/files/file_descriptor.h"

class DurableRenamer;

// A game file being written beside its target, under a name that nothing else uses and that a
// later run recognises as left behind when this one is killed; removed unless handed over.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // Creates it in `folder` ("" or ending in "/") for the file named `file`, open for reading
  // and writing.
  bool Create(const std::string& folder, const std::string& file, FilePermissions mode);
  FileHandle Fd() const { return fd_->Get(); }
  // Hands the open file to `renamer`, which puts it in place at `target` once its data is on
  // disk: on its own thread when `later`, else before returning.
  bool HandOver(DurableRenamer& renamer, const std::string& target, FileHandle replaced,
                bool later);

 private:
  std::string path_;
  std::unique_ptr<FileDescriptor> fd_;
  bool kept_ = false;
};

// The folder part of a relative path, "" or ending in "/".
std::string FolderOf(const std::string& path);
