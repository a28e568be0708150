#include "platform/files/sequential_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/files/file_descriptor.h"

namespace {

// Files from this size on are written around the page cache: the wait for the last buffer at
// the end is then small beside the file's own time.
constexpr uint64_t DIRECT_FROM = uint64_t{8} << 20;
// The buffers that take turns between the caller, who fills one, and the thread, which writes
// the others out. 2 MiB in all: a 1 GiB update ran at 0.94 of the time without flushes with
// these, 0.89 with 8 MiB, 1.03 with 2 buffers of 1 MiB (medians of 7, side by side).
constexpr size_t BUFFER_SIZE = size_t{512} << 10;
constexpr size_t BUFFERS = 4;
// What direct writes must be aligned to: the largest logical block size of current disks.
constexpr size_t ALIGNMENT = 4096;

#ifdef _WIN32
// Writing around the cache is chosen when a file is opened there, never later: every file goes
// through the cache.
bool SetDirect(FileHandle, bool direct) { return !direct; }

void* AllocateAligned(size_t size) { return _aligned_malloc(size, ALIGNMENT); }
void FreeAligned(void* memory) { _aligned_free(memory); }
#else
void* AllocateAligned(size_t size) { return std::aligned_alloc(ALIGNMENT, size); }
void FreeAligned(void* memory) { std::free(memory); }

bool SetDirect(FileHandle file, bool direct) {
  const int fd = static_cast<int>(file.Native());
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = direct ? flags | O_DIRECT : flags & ~O_DIRECT;
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}
#endif

}  // namespace

SequentialWriter::SequentialWriter(FileHandle file, uint64_t expectedSize, Source source,
                                   bool flushedAfter)
    : fd_(file), writeback_(flushedAfter ? file : FileHandle()) {
  if (!flushedAfter || source != Source::Slow || expectedSize < DIRECT_FROM) return;
  void* memory = AllocateAligned(BUFFERS * BUFFER_SIZE);
  if (memory == nullptr) return;
  memory_ = {static_cast<unsigned char*>(memory), FreeAligned};
  // A file system without direct writes refuses the flag (or, at the latest, the first write).
  if (!SetDirect(fd_, true)) {
    memory_.reset();
    return;
  }
  // The first buffer is the caller's, the others wait for their turn.
  current_ = memory_.get();
  for (size_t i = 1; i < BUFFERS; ++i) free_.push_back(memory_.get() + i * BUFFER_SIZE);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    SetDirect(fd_, false);
    free_.clear();
    current_ = nullptr;
    memory_.reset();
  }
}

SequentialWriter::~SequentialWriter() {
  // Left without Finish: what is queued is dropped, and the file reads as usual again.
  if (Direct()) {
    StopThread();
    SetDirect(fd_, false);
  }
}

void SequentialWriter::StopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

unsigned char* SequentialWriter::Room(size_t size, unsigned char* own) {
  return Direct() && BUFFER_SIZE - filled_ >= size ? current_ + filled_ : own;
}

bool SequentialWriter::Write(const unsigned char* data, size_t size) {
  if (!Direct()) {
    if (!WriteAll(fd_, data, size)) return false;
    written_ += size;
    writeback_.Wrote(written_);
    return true;
  }
  if (data == current_ + filled_ && size <= BUFFER_SIZE - filled_) {
    filled_ += size;
    return filled_ < BUFFER_SIZE || Flush(BUFFER_SIZE);
  }
  while (size > 0) {
    const size_t n = std::min(size, BUFFER_SIZE - filled_);
    std::memcpy(current_ + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    if (filled_ == BUFFER_SIZE && !Flush(BUFFER_SIZE)) return false;
  }
  return true;
}

bool SequentialWriter::Flush(size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (size > 0) {
    queue_.push_back({current_, size, written_});
    written_ += size;
    if (queue_.size() == 1) changed_.notify_all();
  }
  changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
  if (failed_) {
    errno = error_;
    return false;
  }
  current_ = free_.front();
  free_.pop_front();
  filled_ = 0;
  return true;
}

bool SequentialWriter::Finish() {
  if (!Direct()) return true;
  // The whole blocks go like the others; the rest is written through the page cache once the
  // flag is off.
  const size_t whole = filled_ / ALIGNMENT * ALIGNMENT;
  const size_t rest = filled_ - whole;
  unsigned char* last = current_;
  bool ok = whole == 0 || Flush(whole);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || (queue_.empty() && busy_ == 0); });
    ok = ok && !failed_;
  }
  StopThread();
  // Reading the file back (or writing its tail) must not need aligned buffers.
  ok = SetDirect(fd_, false) && ok;
  if (failed_) errno = error_;
  if (ok && rest > 0) {
    ok = WriteAt(last + whole, rest, written_);
    written_ += rest;
  }
  filled_ = 0;
  return ok;
}

void SequentialWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const Block block = queue_.front();
    queue_.pop_front();
    ++busy_;
    const bool skip = failed_ || stopping_;
    lock.unlock();
    const bool written = skip || WriteAt(block.data, block.size, block.offset);
    const int error = errno;
    lock.lock();
    --busy_;
    if (!written && !failed_) error_ = error;
    failed_ = failed_ || !written;
    free_.push_back(block.data);
    changed_.notify_all();
  }
}

#ifdef _WIN32
bool SequentialWriter::WriteAt(const unsigned char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const DWORD most = static_cast<DWORD>(std::min<size_t>(size, size_t{1} << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(fd_.Native()), data, most, &written, &at) ||
        written == 0) {
      return false;
    }
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}
#else
bool SequentialWriter::WriteAt(const unsigned char* data, size_t size, uint64_t offset) {
  bool inPageCache = false;
  while (size > 0) {
    const ssize_t n =
        pwrite(static_cast<int>(fd_.Native()), data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A file system that takes the flag but not the write: the page cache it is, once.
    if (n < 0 && errno == EINVAL && !inPageCache) {
      inPageCache = true;
      if (SetDirect(fd_, false)) continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}
#endif
