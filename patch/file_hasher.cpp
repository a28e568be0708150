#include "patch/file_hasher.h"

#include <algorithm>
#include <cstring>

namespace {

// Below this the thread's start and hand-overs cost more than hashing in line. Every client
// checks the hashes of a release's many files of a few hundred KiB and more: hashed in line they
// would add a fifth to an update on loopback.
constexpr uint64_t BACKGROUND_SIZE = uint64_t{256} << 10;

// The chunks of the hashers an installing thread makes, kept for its life: fresh ones for each
// file would be mapped and faulted in page by page, for every file of an update.
std::vector<std::unique_ptr<unsigned char[]>>& SpareChunks() {
  thread_local std::vector<std::unique_ptr<unsigned char[]>> spare;
  return spare;
}

}  // namespace

FileHasher::FileHasher(uint64_t fileSize) {
  if (fileSize < BACKGROUND_SIZE) {
    inLine_.emplace();
    return;
  }
  std::vector<std::unique_ptr<unsigned char[]>>& spare = SpareChunks();
  for (size_t i = 0; i < CHUNKS; ++i) {
    if (spare.empty()) {
      chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(CHUNK));
    } else {
      chunks_.push_back(std::move(spare.back()));
      spare.pop_back();
    }
    if (i > 0) free_.push_back(i);
  }
  current_ = 0;
  thread_ = std::thread([this] { Work(); });
}

FileHasher::~FileHasher() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Made and ended on the installing thread.
  std::vector<std::unique_ptr<unsigned char[]>>& spare = SpareChunks();
  for (auto& chunk : chunks_) spare.push_back(std::move(chunk));
}

void FileHasher::Update(const void* data, size_t size) {
  if (inLine_) {
    inLine_->Update(data, size);
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const size_t take = std::min(size, CHUNK - used_[current_]);
    std::memcpy(chunks_[current_].get() + used_[current_], bytes, take);
    used_[current_] += take;
    bytes += take;
    size -= take;
    if (used_[current_] == CHUNK) Hand(current_);
  }
}

unsigned char* FileHasher::Room(size_t size, unsigned char* own) {
  if (inLine_ || size > CHUNK) return own;
  // A chunk may be handed over part full: with 1,040,000 bytes used, 8,576 remain, too few for a
  // block of 32,768. Its used_ count tells the thread where to stop.
  if (CHUNK - used_[current_] < size) Hand(current_);
  return chunks_[current_].get() + used_[current_];
}

void FileHasher::Produced(const unsigned char* at, size_t size) {
  if (inLine_ || at != chunks_[current_].get() + used_[current_]) {
    Update(at, size);
    return;
  }
  used_[current_] += size;
  if (used_[current_] == CHUNK) Hand(current_);
}

void FileHasher::Hand(size_t chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  filled_.push_back(chunk);
  changed_.notify_all();
  // With all other chunks waiting to be hashed, the caller blocks here, which keeps memory
  // bounded.
  changed_.wait(lock, [&] { return !free_.empty(); });
  current_ = free_.front();
  free_.pop_front();
  used_[current_] = 0;
}

void FileHasher::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !filled_.empty() || ending_; });
    if (filled_.empty()) return;
    const size_t chunk = filled_.front();
    filled_.pop_front();
    // The chunk is in neither queue now, so it can be hashed unlocked while the caller fills
    // another.
    lock.unlock();
    background_.Update(chunks_[chunk].get(), used_[chunk]);
    lock.lock();
    free_.push_back(chunk);
    changed_.notify_all();
  }
}

Sha256Digest FileHasher::Final() {
  if (inLine_) return inLine_->Final();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_[current_] > 0) filled_.push_back(current_);
    ending_ = true;
  }
  changed_.notify_all();
  // Work empties filled_ before it heeds ending_, so after the join background_ has taken in every
  // byte.
  thread_.join();
  return background_.Final();
}
