#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/crypto/sha256.h"

// The SHA-256 of a file being installed, taken from the bytes as they are written, so that the
// download is read only once. A large file is hashed on a thread of its own beside the inflate
// and the writes (hashing in line would add a third to the install's time); a small one in line,
// where starting a thread would cost more than it saves. Memory stays the same for any size.
class FileHasher {
 public:
  explicit FileHasher(uint64_t fileSize);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // Where the next `size` bytes of the file (at most a chunk) are best put: a place in the
  // thread's own chunks when the hash is taken there, so that the bytes are hashed where they
  // lie, without a copy; `own` otherwise.
  unsigned char* Room(size_t size, unsigned char* own);
  // The file's next `size` bytes are at `at`, the place Room gave.
  void Produced(const unsigned char* at, size_t size);
  // Once, after the last Produced.
  Sha256Digest Final();

 private:
  void Update(const void* data, size_t size);  // copies into the chunks (or hashes in line)
  static constexpr size_t CHUNK = size_t{256} << 10;
  static constexpr size_t CHUNKS = 4;

  void Hand(size_t chunk);  // queues the chunk being filled and takes a free one
  void Work();

  std::optional<Sha256> inLine_;
  // The thread's side: chunks filled by Update and not yet hashed, chunks free to be filled.
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  std::array<size_t, CHUNKS> used_{};
  std::deque<size_t> filled_;
  std::deque<size_t> free_;
  size_t current_ = 0;
  bool ending_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Sha256 background_;
  std::thread thread_;
};
