/*
 * Maps files with mmap and unmaps in the destructor. The members are set once mmap has succeeded,
 * so a failed or empty mapping leaves nothing to unmap; map an object once at most, as the
 * destructor unmaps a single region.
 */
#include "platform/files/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::MapForReading(const std::string& path, bool onlyPlainFile) {
  FileDescriptor file(OpenFile(path, OpenMode::READ));
  const int fd = static_cast<int>(file.Get().Native());
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || (onlyPlainFile && !S_ISREG(st.st_mode))) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file succeeds without a mapping.
  if (size == 0) return true;
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return false;
  data_ = data;
  size_ = size;
  return true;
}

bool MappedFile::MapForWriting(FileHandle file, size_t size) {
  if (size == 0) return true;
  // The file must already reach size bytes: touching pages past its end raises SIGBUS.
  void* data =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(file.Native()), 0);
  if (data == MAP_FAILED) return false;
  data_ = data;
  size_ = size;
  return true;
}

void MappedFile::AdviseSequential() {
  if (data_ != nullptr) madvise(data_, size_, MADV_SEQUENTIAL);
}
