/*
 * Hashes a list of files on worker threads and hands each result to whoever asks for its path. The
 * workers draw indexes from a shared counter, so files are started in list order but may finish
 * out of it. Each result goes into the slot of its index under the mutex, where Take waits for it.
 */
#include "patch/content_hashes.h"

#include <memory>

#include "platform/files/file_control.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"

namespace {

constexpr size_t READ_BLOCK = size_t{1} << 20;

}  // namespace

std::optional<Sha256Digest> HashLocalFile(const std::string& path, const std::atomic<bool>* stop) {
  FileDescriptor file(OpenFile(path, OpenMode::READ));
  if (!file.Valid()) return std::nullopt;
  AdviseSequentialRead(file.Get());
  auto block = std::make_unique<unsigned char[]>(READ_BLOCK);
  Sha256 sha;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return std::nullopt;
    const int64_t n = ReadBlock(file.Get(), block.get(), READ_BLOCK);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    sha.Update(block.get(), static_cast<size_t>(n));
  }
  return sha.Final();
}

ContentHashes::ContentHashes(std::vector<std::string> paths, unsigned threads)
    : paths_(std::move(paths)), slots_(paths_.size()) {
  for (size_t i = 0; i < paths_.size(); ++i) index_.emplace(paths_[i], i);
  // Three paths and eight threads start three. The threads start last because Work reads paths_
  // without the lock, so the list must be complete by then.
  for (unsigned t = 0; t < threads && t < paths_.size(); ++t)
    threads_.emplace_back([this] { Work(); });
}

ContentHashes::~ContentHashes() {
  stop_ = true;
  for (auto& thread : threads_) thread.join();
}

void ContentHashes::Work() {
  for (;;) {
    const size_t i = next_.fetch_add(1);
    if (i >= paths_.size() || stop_) return;
    std::optional<Sha256Digest> hash = HashLocalFile(paths_[i], &stop_);
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[i].hash = hash;
    // Set for an unreadable file too, with an empty hash; otherwise Take would wait for it
    // forever.
    slots_[i].done = true;
    ready_.notify_all();
  }
}

std::optional<Sha256Digest> ContentHashes::Take(const std::string& path) {
  const auto found = index_.find(path);
  // Without threads no slot would ever be done, so even a listed path is hashed here.
  if (found == index_.end() || threads_.empty()) return HashLocalFile(path, nullptr);
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return slots_[found->second].done; });
  return slots_[found->second].hash;
}
