#include "platform/files/mapped_file.h"

#include <windows.h>

#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_status.h"
#include "platform/files/native_path.h"

namespace {

// The view keeps the file and the mapping object alive: both handles go at once, so that
// nothing but the view holds the file (a mapped file cannot be renamed, replaced or removed
// there; the view goes in the destructor).
void* MapView(FileHandle file, DWORD protection, DWORD access, size_t size) {
  const HANDLE mapping = CreateFileMappingW(
      reinterpret_cast<HANDLE>(file.Native()), nullptr, protection,
      static_cast<DWORD>(static_cast<uint64_t>(size) >> 32), static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) {
    SetErrnoFromLastError();
    return nullptr;
  }
  void* data = MapViewOfFile(mapping, access, 0, 0, size);
  if (data == nullptr) SetErrnoFromLastError();
  CloseHandle(mapping);
  return data;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

bool MappedFile::MapForReading(const std::string& path, bool onlyPlainFile) {
  FileDescriptor file(OpenFile(path, OpenMode::READ));
  if (!file.Valid()) return false;
  const std::optional<FileStatus> status = StatusOf(file.Get());
  if (!status || (onlyPlainFile && status->kind != FileKind::PLAIN)) return false;
  const size_t size = static_cast<size_t>(status->size);
  if (size == 0) return true;
  // A copy-on-write view, as a private mapping is elsewhere.
  void* data = MapView(file.Get(), PAGE_WRITECOPY, FILE_MAP_COPY, size);
  if (data == nullptr) return false;
  data_ = data;
  size_ = size;
  return true;
}

bool MappedFile::MapForWriting(FileHandle file, size_t size) {
  if (size == 0) return true;
  void* data = MapView(file, PAGE_READWRITE, FILE_MAP_WRITE, size);
  if (data == nullptr) return false;
  data_ = data;
  size_ = size;
  return true;
}

void MappedFile::AdviseSequential() {
  // No advice for a view is asked for here: the system's read-ahead finds the order itself.
}
