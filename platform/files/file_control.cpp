/*
 * Carries out file-handle operations with POSIX and Linux calls on the handle's descriptor, which
 * stays open throughout.
 */
#include "platform/files/file_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fd(FileHandle file) { return static_cast<int>(file.Native()); }

}  // namespace

bool FlushFile(FileHandle file) { return fsync(Fd(file)) == 0; }

bool SetPermissions(FileHandle file, FilePermissions permissions) {
  return fchmod(Fd(file), static_cast<mode_t>(permissions)) == 0;
}

void Preallocate(FileHandle file, uint64_t size) {
  fallocate(Fd(file), 0, 0, static_cast<off_t>(size));
}

bool ReserveAndResize(FileHandle file, uint64_t size) {
  // posix_fallocate never shortens a file, so ftruncate sets the exact length: a 10-byte file
  // resized to 4 ends at 4.
  return posix_fallocate(Fd(file), 0, static_cast<off_t>(size)) == 0 &&
         ftruncate(Fd(file), static_cast<off_t>(size)) == 0;
}

// A length of 0 extends the advice to the end of the file.
void AdviseSequentialRead(FileHandle file) { posix_fadvise(Fd(file), 0, 0, POSIX_FADV_SEQUENTIAL); }

bool SeekTo(FileHandle file, uint64_t offset) {
  return lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}
