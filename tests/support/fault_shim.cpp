/*
 * Stands in for C library calls that read, write, create, flush, rename and map files, so that a
 * test can make chosen ones fail, wait, be reported or have their file cut short. The arming
 * functions fill one shared record under a mutex and then raise an atomic flag. The C functions at
 * the end look up the next definition of their own name, consult that record, and either return -1
 * with the armed errno or pass the call on. Faults are picked by a substring of the file's path
 * and stay armed until replaced or until DisarmFaults resets the record, except the cut, which
 * happens once.
 */
#include "tests/support/fault_shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

// Guarded by armedMutex. There is one slot for each kind of fault, so arming the same kind again
// replaces the earlier path and error, while different kinds can be armed together. An error of 0
// means that kind is off.
struct Armed {
  std::string readPart;
  int readError = 0;
  std::string flushPart;
  int flushError = 0;
  std::string writePart;
  int writeError = 0;
  std::string createPart;
  int createError = 0;
  std::function<void(const std::string&, const std::string&)> renameWatch;
  // Holds back fsync, fdatasync and syncfs for every file, as it has no path part of its own.
  bool flushesHeld = false;
  std::string renamePart;
  int renameError = 0;
  std::string shortenPart;
  uint64_t shortenAfter = 0;
  // Bytes read so far from all files that match shortenPart together, not for each file or
  // descriptor.
  uint64_t shortenRead = 0;
};

std::mutex armedMutex;
std::condition_variable flushesReleased;  // with armedMutex
Armed armed;
// Checked before anything else, so that an unarmed call costs one load and nothing that could
// call back in here (a lock, a path lookup) happens while the loader or the runtime starts up.
std::atomic<bool> anyArmed{false};

// RTLD_NEXT finds the definition that follows this one in the lookup order; a plain lookup by name
// could return the function here and recurse without end. Callers keep the result in a
// function-local static, so the lookup runs once for each of them.
template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Asks the kernel through /proc for the path behind a descriptor, since calls such as read carry
// no path. It gives an empty string on failure, which no non-empty path part matches.
std::string PathOf(int fd) {
  char link[4096];
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(proc, link, sizeof link);
  // readlink adds no terminating zero, so the string has to be built from the returned length.
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// Joins text only: links and ".." are not resolved, so a path part is matched against the path as
// the caller spelled it. With the working directory /tmp/a, "b/c" becomes "/tmp/a/b/c". If getcwd
// fails, the relative path is used as it is.
std::string AbsolutePath(int dirFd, const char* path) {
  if (path[0] == '/') return path;
  if (dirFd == AT_FDCWD) {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
  }
  return PathOf(dirFd) + "/" + path;
}

// Picks which path and error pair of the armed record ArmedError looks at.
enum class Call { READ, FLUSH, WRITE };

// The error armed for `fd`'s reads (flushes, writes), 0 when none.
int ArmedError(int fd, Call call) {
  if (!anyArmed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(armedMutex);
  const std::string& part = call == Call::FLUSH   ? armed.flushPart
                            : call == Call::WRITE ? armed.writePart
                                                  : armed.readPart;
  const int error = call == Call::FLUSH   ? armed.flushError
                    : call == Call::WRITE ? armed.writeError
                                          : armed.readError;
  // An empty string is found in every path, so without this test an empty part would match every
  // descriptor.
  if (error == 0 || part.empty()) return 0;
  return PathOf(fd).find(part) != std::string::npos ? error : 0;
}

// Looks at the flags alone and not at whether the file exists: opening an existing file with
// O_CREAT fails too when its path matches. Opens without O_CREAT are never affected.
int ArmedCreateError(int dirFd, const char* path, int flags) {
  if ((flags & O_CREAT) == 0 || !anyArmed.load(std::memory_order_acquire)) return 0;
  std::string part;
  int error;
  {
    // Part and error are copied together under the lock, so they belong to the same arming; the
    // path work then runs without holding it.
    std::lock_guard<std::mutex> lock(armedMutex);
    part = armed.createPart;
    error = armed.createError;
  }
  if (error == 0 || part.empty()) return 0;
  return AbsolutePath(dirFd, path).find(part) != std::string::npos ? error : 0;
}

// Blocks the flushing thread until ReleaseFlushes or DisarmFaults clears the hold. The wait gives
// up the mutex, so other threads can still arm, release and make intercepted calls meanwhile.
void WaitWhileFlushesHeld() {
  if (!anyArmed.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(armedMutex);
  flushesReleased.wait(lock, [] { return !armed.flushesHeld; });
}

// For syncfs, which covers a whole file system and so has no single path to compare: any armed
// flush error applies, whatever its path part.
bool FileSystemFlushFails(int& error) {
  if (!anyArmed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(armedMutex);
  error = armed.flushError;
  return error != 0;
}

// The failure convention of the C calls: errno set and -1 returned in the caller's result type.
// The real function is not reached, so the file stays as it was.
template <typename Result>
Result Fail(int error) {
  errno = error;
  return static_cast<Result>(-1);
}

// The error armed for a rename to `to`, 0 when none.
int RenameError(int toDir, const char* to) {
  if (!anyArmed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(armedMutex);
  if (armed.renameError == 0 || armed.renamePart.empty()) return 0;
  return AbsolutePath(toDir, to).find(armed.renamePart) != std::string::npos ? armed.renameError
                                                                             : 0;
}

// After `count` bytes were read from `fd` (or it was mapped, `count` absent): cuts the file when
// the armed share is used up.
void Used(int fd, std::optional<uint64_t> count) {
  if (fd < 0 || !anyArmed.load(std::memory_order_acquire)) return;
  // The real call has already succeeded by now; the lookups and the truncate below may change
  // errno, which the caller should not notice.
  const int saved = errno;
  std::lock_guard<std::mutex> lock(armedMutex);
  if (!armed.shortenPart.empty()) {
    const std::string path = PathOf(fd);
    if (path.find(armed.shortenPart) != std::string::npos) {
      armed.shortenRead += count.value_or(0);
      // The limit must be passed, not just met. With shortenAfter at 100, reads of 60 and 40 bytes
      // leave the file whole, and the next read that returns at least one byte cuts it. A mapping
      // has no count and cuts at once, whatever was read before.
      if (!count || armed.shortenRead > armed.shortenAfter) {
        // Cleared first, so the cut happens once and later reads of the emptied file are not
        // counted.
        armed.shortenPart.clear();
        if (truncate(path.c_str(), 0) != 0) std::perror("fault shim: truncate");
      }
    }
  }
  errno = saved;
}

// Passes the result through unchanged. Failed reads (-1) and end of file (0) do not count, and the
// read that triggers the cut still hands over its full data.
template <typename Result>
Result Counted(int fd, Result n) {
  if (n > 0) Used(fd, static_cast<uint64_t>(n));
  return n;
}

// Reports a rename that succeeded. The watch runs on the renaming thread before the call returns
// to it, so a test can inspect the disk at exactly that point; by then the file is already under
// its new name.
int Renamed(int rc, int fromDir, const char* from, int toDir, const char* to) {
  if (rc != 0 || !anyArmed.load(std::memory_order_acquire)) return rc;
  const int saved = errno;
  std::function<void(const std::string&, const std::string&)> watch;
  {
    std::lock_guard<std::mutex> lock(armedMutex);
    // Called from a copy after the lock is released: the mutex is not recursive, so a watch that
    // opens a file or arms another fault would otherwise deadlock.
    watch = armed.renameWatch;
  }
  if (watch) watch(AbsolutePath(fromDir, from), AbsolutePath(toDir, to));
  errno = saved;
  return rc;
}

}  // namespace

void FailReadsOf(const std::string& pathPart, int error) {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.readPart = pathPart;
  armed.readError = error;
  // Set after the record is filled, and read with acquire by the hooks, so a thread that sees the
  // flag also sees the armed values.
  anyArmed = true;
}

void FailFlushesOf(const std::string& pathPart, int error) {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.flushPart = pathPart;
  armed.flushError = error;
  anyArmed = true;
}

void FailWritesOf(const std::string& pathPart, int error) {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.writePart = pathPart;
  armed.writeError = error;
  anyArmed = true;
}

void FailCreatesOf(const std::string& pathPart, int error) {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.createPart = pathPart;
  armed.createError = error;
  anyArmed = true;
}

void WatchRenames(std::function<void(const std::string& from, const std::string& to)> watch) {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.renameWatch = std::move(watch);
  anyArmed = true;
}

// Matches the destination path; the source plays no part.
void FailRenamesTo(const std::string& pathPart, int error) {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.renamePart = pathPart;
  armed.renameError = error;
  anyArmed = true;
}

void ShortenAfterReading(const std::string& pathPart, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.shortenPart = pathPart;
  armed.shortenAfter = bytes;
  // Starts the count afresh, so bytes read under an earlier arming do not bring the new cut
  // forward.
  armed.shortenRead = 0;
  anyArmed = true;
}

void HoldFlushes() {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.flushesHeld = true;
  anyArmed = true;
}

// Lifts the hold and nothing else: armed errors stay, and so does anyArmed.
void ReleaseFlushes() {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed.flushesHeld = false;
  flushesReleased.notify_all();
}

// Resets every kind of fault at once, including the watch and a hold. The notification is needed
// because a thread may still be waiting in a flush and would not otherwise check the hold again.
void DisarmFaults() {
  std::lock_guard<std::mutex> lock(armedMutex);
  armed = Armed();
  anyArmed = false;
  flushesReleased.notify_all();
}

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  // Decided before the real read, so an injected failure consumes nothing and leaves the file
  // position alone. The other read variants follow the same order.
  if (const int error = ArmedError(fd, Call::READ)) return Fail<ssize_t>(error);
  return Counted(fd, real(fd, buffer, size));
}

ssize_t readv(int fd, const iovec* iov, int count) {
  static auto real = Real<ssize_t (*)(int, const iovec*, int)>("readv");
  if (const int error = ArmedError(fd, Call::READ)) return Fail<ssize_t>(error);
  return Counted(fd, real(fd, iov, count));
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (const int error = ArmedError(fd, Call::READ)) return Fail<ssize_t>(error);
  return Counted(fd, real(fd, buffer, size, offset));
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  static auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (const int error = ArmedError(fd, Call::READ)) return Fail<ssize_t>(error);
  return Counted(fd, real(fd, buffer, size, offset));
}

ssize_t preadv(int fd, const iovec* iov, int count, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const iovec*, int, off_t)>("preadv");
  if (const int error = ArmedError(fd, Call::READ)) return Fail<ssize_t>(error);
  return Counted(fd, real(fd, iov, count, offset));
}

ssize_t preadv2(int fd, const iovec* iov, int count, off_t offset, int flags) {
  static auto real = Real<ssize_t (*)(int, const iovec*, int, off_t, int)>("preadv2");
  if (const int error = ArmedError(fd, Call::READ)) return Fail<ssize_t>(error);
  return Counted(fd, real(fd, iov, count, offset, flags));
}

// Write results are not passed through Counted, so writing to a file does not bring an armed cut
// nearer.
ssize_t write(int fd, const void* buffer, size_t size) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (const int error = ArmedError(fd, Call::WRITE)) return Fail<ssize_t>(error);
  return real(fd, buffer, size);
}

ssize_t writev(int fd, const iovec* iov, int count) {
  static auto real = Real<ssize_t (*)(int, const iovec*, int)>("writev");
  if (const int error = ArmedError(fd, Call::WRITE)) return Fail<ssize_t>(error);
  return real(fd, iov, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (const int error = ArmedError(fd, Call::WRITE)) return Fail<ssize_t>(error);
  return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (const int error = ArmedError(fd, Call::WRITE)) return Fail<ssize_t>(error);
  return real(fd, buffer, size, offset);
}

ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
  if (const int error = ArmedError(fd, Call::WRITE)) return Fail<ssize_t>(error);
  return real(fd, iov, count, offset);
}

ssize_t pwritev2(int fd, const iovec* iov, int count, off_t offset, int flags) {
  static auto real = Real<ssize_t (*)(int, const iovec*, int, off_t, int)>("pwritev2");
  if (const int error = ArmedError(fd, Call::WRITE)) return Fail<ssize_t>(error);
  return real(fd, iov, count, offset, flags);
}

// openat2 has no wrapper in the C library: files opened through no link come through here.
// Every other call passes on with its six argument words, as the call convention has them.
long syscall(long number, ...) noexcept {
  static auto real = Real<long (*)(long, ...)>("syscall");
  va_list args;
  va_start(args, number);
  long word[6];
  for (long& w : word) w = va_arg(args, long);
  va_end(args);
  if (number == SYS_openat2) {
    // The openat2 arguments are directory, path, open_how and its size, so the creation flags sit
    // in the struct that the third word points to.
    const auto* how = reinterpret_cast<const open_how*>(word[2]);
    if (const int error =
            ArmedCreateError(static_cast<int>(word[0]), reinterpret_cast<const char*>(word[1]),
                             static_cast<int>(how->flags))) {
      return Fail<long>(error);
    }
  }
  return real(number, word[0], word[1], word[2], word[3], word[4], word[5]);
}

// The mode argument is there only with O_CREAT or O_TMPFILE.
int open(const char* path, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  // Reading an argument that was not passed is undefined, so the mode stays 0 unless the flags
  // call for one. It is then always handed on, and the real open ignores it when it has no use for
  // it.
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (const int error = ArmedCreateError(AT_FDCWD, path, flags)) return Fail<int>(error);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (const int error = ArmedCreateError(AT_FDCWD, path, flags)) return Fail<int>(error);
  return real(path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (const int error = ArmedCreateError(dirFd, path, flags)) return Fail<int>(error);
  return real(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (const int error = ArmedCreateError(dirFd, path, flags)) return Fail<int>(error);
  return real(dirFd, path, flags, mode);
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  // Waits before looking for an error, so an error armed while the flush is held takes effect once
  // it is released.
  WaitWhileFlushesHeld();
  if (const int error = ArmedError(fd, Call::FLUSH)) return Fail<int>(error);
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  WaitWhileFlushesHeld();
  if (const int error = ArmedError(fd, Call::FLUSH)) return Fail<int>(error);
  return real(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  static auto real = Real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  // Takes the armed flush error by path but does not wait for a hold.
  if (const int error = ArmedError(fd, Call::FLUSH)) return Fail<int>(error);
  return real(fd, offset, size, flags);
}

int syncfs(int fd) {
  static auto real = Real<int (*)(int)>("syncfs");
  WaitWhileFlushesHeld();
  int error = 0;
  if (FileSystemFlushFails(error)) return Fail<int>(error);
  return real(fd);
}

int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  // Checked before the real rename, so an injected failure leaves both names untouched and the
  // watch is not called.
  if (const int error = RenameError(AT_FDCWD, to)) return Fail<int>(error);
  return Renamed(real(from, to), AT_FDCWD, from, AT_FDCWD, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (const int error = RenameError(toDir, to)) return Fail<int>(error);
  return Renamed(real(fromDir, from, toDir, to), fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (const int error = RenameError(toDir, to)) return Fail<int>(error);
  return Renamed(real(fromDir, from, toDir, to, flags), fromDir, from, toDir, to);
}

// ThreadSanitizer's runtime maps memory through these names before it has set itself up, when
// code of ours cannot run yet: under it the shim leaves mappings alone, and a cut is armed by
// reads only.
#ifndef __SANITIZE_THREAD__
void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  static auto real = Real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  void* mapped = real(address, size, protection, flags, fd, offset);
  // Pages of a mapping are read without any call to count, so the mapping itself triggers the cut.
  // Anonymous mappings made with descriptor -1 are passed over in Used.
  if (mapped != MAP_FAILED) Used(fd, std::nullopt);
  return mapped;
}

void* mmap64(void* address, size_t size, int protection, int flags, int fd, off64_t offset) {
  static auto real = Real<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
  void* mapped = real(address, size, protection, flags, fd, offset);
  if (mapped != MAP_FAILED) Used(fd, std::nullopt);
  return mapped;
}
#endif

}  // extern "C"
