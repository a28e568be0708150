#include "patch/partial_file.h"

#include <atomic>
#include <cerrno>

#include "patch/leftover_files.h"
#include "platform/files/durable_renamer.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/process/process_id.h"

PartialFile::~PartialFile() {
  if (path_.empty() || kept_) return;
  // Closed before it is removed: an open file cannot be removed everywhere.
  if (fd_) fd_->Close();
  RemoveFile(path_);
}

bool PartialFile::Create(const std::string& folder, const std::string& file, FilePermissions mode) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = PartialFileName(folder, file, CurrentProcessId(), counter.fetch_add(1));
    // Read as well: the first bytes tell whether the file is a program, and a delta is rebuilt
    // through a mapping of it.
    const FileHandle opened = OpenFile(candidate, OpenMode::READ_WRITE_NEW, mode);
    if (opened.Valid()) {
      fd_ = std::make_unique<FileDescriptor>(opened);
      path_ = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool PartialFile::HandOver(DurableRenamer& renamer, const std::string& target, FileHandle replaced,
                           bool later) {
  kept_ = true;
  if (later) {
    renamer.Add(fd_->Release(), path_, target, replaced);
    return true;
  }
  return renamer.PutInPlace(fd_->Release(), path_, target, replaced);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
