#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/files/early_writeback.h"

// Writes a new file of known size from its start to its end, for a caller whose data has to
// reach the disk before the file is put in place.
//
// A large file whose bytes come slower than the disk takes them (inflated, say) goes straight to
// the disk from buffers of its own, written on a thread beside the caller: through the page
// cache, every 4 KiB would cost the caller a page and then its writeback. Other files are written
// through the page cache, which starts writing them out while they grow: bytes that come as fast
// as they are copied reach the disk sooner that way, in larger writes side by side. So does a
// file on a file system that cannot write around the page cache.
class SequentialWriter {
 public:
  enum class Source { Slow, Fast };
  // `file` stays the caller's; `expectedSize` is what the file will hold. Without `flushedAfter`
  // (nobody waits for the file to reach the disk), it is written through the page cache and
  // left to the kernel's writeback: what measuring the cost of durable installs compares with.
  SequentialWriter(FileHandle file, uint64_t expectedSize, Source source, bool flushedAfter = true);
  SequentialWriter(const SequentialWriter&) = delete;
  SequentialWriter& operator=(const SequentialWriter&) = delete;
  ~SequentialWriter();

  // Where the next `size` bytes are best put: a place in the writer's own buffers when it has
  // room there, so that they are written from where they lie; `own` otherwise.
  unsigned char* Room(size_t size, unsigned char* own);
  // Appends the `size` bytes at `data` (copied unless `data` is the place Room gave); false once
  // a write has failed, with errno telling why (also when the write failed on the thread).
  bool Write(const unsigned char* data, size_t size);
  // Writes what is left and waits until every byte is in the file; false when a write failed,
  // errno telling why.
  // Afterwards `file` reads and writes as usual.
  bool Finish();

  // True when the file is written around the page cache (for tests).
  bool Direct() const { return thread_.joinable(); }

 private:
  struct Block {
    unsigned char* data;
    size_t size;
    uint64_t offset;
  };
  void Run();
  // Queues the filled buffer; false when a write has failed.
  bool Flush(size_t size);
  // Writes `size` bytes at `offset`, falling back to the page cache when the file system turns
  // the direct write down.
  bool WriteAt(const unsigned char* data, size_t size, uint64_t offset);
  void StopThread();

  const FileHandle fd_;
  EarlyWriteback writeback_;
  uint64_t written_ = 0;  // bytes handed to Write (buffered) or queued (direct)
  // Direct writing.
  std::unique_ptr<unsigned char, void (*)(void*)> memory_{nullptr, nullptr};
  std::deque<unsigned char*> free_;
  unsigned char* current_ = nullptr;
  size_t filled_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> queue_;
  size_t busy_ = 0;  // blocks taken off the queue and being written
  bool failed_ = false;
  int error_ = 0;  // of the thread's first failed write
  bool stopping_ = false;
  std::thread thread_;
};
