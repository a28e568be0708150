/*
 * Holds one folder descriptor and runs the lock, renames and flushes through it. Open has to
 * succeed first; the flock lock belongs to that open descriptor, so Close gives it up.
 */
#include "platform/files/open_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

int Fd(FileHandle folder) { return static_cast<int>(folder.Native()); }

}  // namespace

bool OpenFolder::Open(const std::string& path) {
  // Reopening drops the former folder and its lock first, so a failed open leaves nothing open.
  Close();
  handle_ = FileHandle::FromNative(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return handle_.Valid();
}

void OpenFolder::Close() {
  if (handle_.Valid()) close(Fd(handle_));
  // Cleared so that a second Close, as from the destructor, does not close a reused number.
  handle_ = FileHandle();
}

OpenFolder::TryLockResult OpenFolder::TryLock() {
  if (flock(Fd(handle_), LOCK_EX | LOCK_NB) == 0) return TryLockResult::LOCKED;
  return errno == EWOULDBLOCK ? TryLockResult::HELD_ELSEWHERE : TryLockResult::FAILED;
}

bool OpenFolder::Lock() {
  // A signal can interrupt the wait with EINTR, which is no failure: it waits again.
  while (flock(Fd(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool OpenFolder::RenameNoReplace(const std::string& from, const std::string& to) {
  return renameat2(Fd(handle_), from.c_str(), Fd(handle_), to.c_str(), RENAME_NOREPLACE) == 0;
}

bool OpenFolder::Exchange(const std::string& a, const std::string& b) {
  return renameat2(Fd(handle_), a.c_str(), Fd(handle_), b.c_str(), RENAME_EXCHANGE) == 0;
}

bool OpenFolder::Rename(const std::string& from, const std::string& to) {
  return renameat(Fd(handle_), from.c_str(), Fd(handle_), to.c_str()) == 0;
}

bool OpenFolder::Flush() { return fsync(Fd(handle_)) == 0; }

bool OpenFolder::FlushFileSystem() { return syncfs(Fd(handle_)) == 0; }
