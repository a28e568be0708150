#include "platform/files/durable_renamer.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "platform/files/file_control.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_ops.h"

namespace {

// How many files are flushed at the same time.
constexpr size_t SYNC_LANES = 8;
// How long the thread waits for more files to flush with the first of a batch, and how many
// are enough not to wait longer. Each flush has a fixed cost (a commit of the file system's
// journal where it keeps one, and a flush of the disk's cache). With 2,000 small files from a
// host on the same two processors, the client ran at 0.78 of the speed without flushes with
// 3 ms and 64 files, and at 0.83 with these (medians of 41); larger batches were no faster
// (the wait for the last one grows with them).
constexpr std::chrono::milliseconds GATHER_TIME{10};
constexpr size_t GATHER_FILES = 256;
// Files waiting for the disk at most, however many descriptors the process may open.
constexpr size_t HELD_MOST = 1024;

// Files waiting for the disk at most: each holds a descriptor (two when it replaces a file), and
// the downloads and the connections need theirs. With the usual limit of 1,024 that is 256; a
// slow disk then makes the writer wait instead of running out of descriptors.
#ifdef _WIN32
// Handles are not counted against a small limit there.
size_t HeldLimit() { return HELD_MOST; }
#else
size_t HeldLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return HELD_MOST;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 1, HELD_MOST);
}
#endif

// Every folder that holds `target`'s entry or one of its folders' entries, up to ".".
void AddFolders(const std::string& target, std::set<std::string>& folders) {
  std::string path = target;
  for (;;) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      folders.insert(".");
      return;
    }
    path.resize(slash);
    if (path.empty()) {
      folders.insert("/");
      return;
    }
    folders.insert(path);
  }
}

#ifdef _WIN32
// A folder's entries are the file system's own records there, written through with the rename
// (MOVEFILE_WRITE_THROUGH); a folder cannot be flushed as a file can.
bool SyncFolder(const std::string&) { return true; }

void ReserveDescriptors(size_t) {}
#else
bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Makes the process's table of descriptors large enough for `count` at once. Each time the
// table of a process with several threads has to grow, the kernel waits for every processor to
// pass a quiescent state (about 10 ms here): growing to 512 descriptors on the way cost the
// writer that three or four times. Done before the threads start, it costs no wait at all.
void ReserveDescriptors(size_t count) {
  rlimit limit{};
  if (count == 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == 0) return;
  const rlim_t highest = std::min<rlim_t>(count, limit.rlim_cur) - 1;
  const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (any < 0) return;
  const int last =
      fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(std::min<rlim_t>(highest, INT_MAX)));
  if (last >= 0) close(last);
  close(any);
}
#endif

}  // namespace

DurableRenamer::DurableRenamer()
    : heldLimit_(HeldLimit()), gatherFiles_(std::clamp<size_t>(heldLimit_ / 2, 1, GATHER_FILES)) {
  // The files waiting for the disk, and the files they replace.
  ReserveDescriptors(2 * heldLimit_ + 64);
}

DurableRenamer::~DurableRenamer() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilHeld(lock, 0);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DurableRenamer::Add(FileHandle fd, std::string partial, std::string target,
                         FileHandle replacedFd) {
  RenameSynced(false);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      lock.unlock();
      // No thread to be had: the file is put in place here and now.
      PutInPlace(fd, std::move(partial), std::move(target), replacedFd);
      return;
    }
  }
  WaitUntilHeld(lock, heldLimit_ - 1);
  queue_.push_back({fd, std::move(partial), std::move(target), replacedFd});
  ++added_;
  // The thread waits for a first file, or for enough of them; waking it for each costs more
  // than a small file's install.
  if (queue_.size() == 1 || queue_.size() == gatherFiles_) changed_.notify_all();
}

bool DurableRenamer::PutInPlace(FileHandle fd, std::string partial, std::string target,
                                FileHandle replacedFd) {
  {
    // A file handed over earlier may have the same target: it goes first.
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilHeld(lock, 0);
  }
  std::deque<Item> alone{{fd, std::move(partial), std::move(target), replacedFd}};
  Sync(alone);
  return Rename(alone);
}

void DurableRenamer::WaitUntilHeld(std::unique_lock<std::mutex>& lock, size_t most) {
  while (added_ - done_ > most) {
    if (!synced_.empty()) {
      lock.unlock();
      RenameSynced(true);
      lock.lock();
      continue;
    }
    // Someone waits: the thread flushes what it has at once.
    ++waiters_;
    changed_.notify_all();
    changed_.wait(lock, [this, most] { return !synced_.empty() || added_ - done_ <= most; });
    --waiters_;
  }
}

void DurableRenamer::RenameSynced(bool wait) {
  std::unique_lock<std::mutex> renaming(renaming_, std::defer_lock);
  if (wait) {
    renaming.lock();
  } else if (!renaming.try_lock()) {
    return;
  }
  std::deque<Item> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(synced_);
  }
  if (ready.empty()) return;
  Rename(ready);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += ready.size();
  }
  changed_.notify_all();
}

bool DurableRenamer::Finish() {
  std::set<std::string> folders;
  bool failed;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilHeld(lock, 0);
    folders.swap(folders_);
    failed = failed_;
    failed_ = false;
  }
  if (!flushing_) return !failed;
  // Deepest first: a new folder's own entries before its entry in its parent.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (!SyncFolder(*it)) {
      std::fprintf(stderr, "patch.exe: cannot make the folder %s durable: %s\n", it->c_str(),
                   std::strerror(errno));
      failed = true;
    }
  }
  return !failed;
}

void DurableRenamer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    // When files come quickly, a few more share the flush, unless someone waits for them.
    changed_.wait_for(lock, GATHER_TIME, [this] {
      return stopping_ || waiters_ > 0 || queue_.size() >= gatherFiles_;
    });
    std::deque<Item> batch;
    batch.swap(queue_);
    lock.unlock();
    Sync(batch);
    lock.lock();
    for (Item& item : batch) synced_.push_back(std::move(item));
    changed_.notify_all();
    // The writer renames them with its next file; when none came meanwhile, it may be busy
    // for a while, and the files should not wait for it.
    if (queue_.empty()) {
      lock.unlock();
      RenameSynced(true);
      lock.lock();
    }
  }
}

void DurableRenamer::Sync(std::deque<Item>& batch) const {
  if (!flushing_) {
    for (Item& item : batch) item.durable = true;
    return;
  }
  // Several files: one flush of their file system makes them all durable in one commit of its
  // journal. Flushing file by file costs a commit each (a few tenths of a millisecond here, more
  // than writing a small file does); waiting flushes share commits only in part. Where the
  // file system reports a failure, the files are flushed one by one to learn which it was.
#ifndef _WIN32
  if (batch.size() > 1) {
    std::map<dev_t, std::vector<size_t>> byDevice;
    for (size_t i = 0; i < batch.size(); ++i) {
      struct stat info {};
      const int fd = static_cast<int>(batch[i].fd.Native());
      if (fstat(fd, &info) == 0) byDevice[info.st_dev].push_back(i);
    }
    for (const auto& [device, items] : byDevice) {
      if (syncfs(static_cast<int>(batch[items.front()].fd.Native())) != 0) continue;
      for (const size_t i : items) batch[i].durable = true;
    }
  }
#endif
  // Each remaining file's own data, several files at once: the file system then makes them
  // durable in one commit of its journal as far as the flushes wait at the same time, and a
  // lone file's flush takes nothing along that other programs wrote.
  std::vector<size_t> rest;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].durable) rest.push_back(i);
  }
  const size_t lanes = std::min(rest.size(), SYNC_LANES);
  // Each lane sets the flags of its own items only.
  auto syncLane = [&batch, &rest, lanes](size_t lane) {
    for (size_t k = lane; k < rest.size(); k += lanes) {
#ifdef _WIN32
      batch[rest[k]].durable = FlushFile(batch[rest[k]].fd);
#else
      batch[rest[k]].durable = fdatasync(static_cast<int>(batch[rest[k]].fd.Native())) == 0;
#endif
    }
  };
  std::vector<std::thread> helpers;
  size_t lane = 1;
  try {
    for (; lane < lanes; ++lane) helpers.emplace_back(syncLane, lane);
  } catch (const std::system_error&) {
  }
  if (lanes > 0) syncLane(0);
  for (auto& helper : helpers) helper.join();
  // Lanes whose thread could not be had.
  for (size_t more = lane; more < lanes; ++more) syncLane(more);
}

bool DurableRenamer::Rename(std::deque<Item>& batch) {
  std::set<std::string> folders;
  bool failed = false;
  for (Item& item : batch) {
    // A close that fails is a write that did not reach the file. The file is closed before
    // it is renamed or removed: where an open file cannot be (Windows), nothing else holds it.
    const bool closed = CloseFile(item.fd);
#ifdef _WIN32
    // A file held open cannot be replaced there: the replaced file is let go first.
    CloseFile(item.replacedFd);
    item.replacedFd = FileHandle();
#endif
    const char* why = nullptr;
    if (!item.durable || !closed) {
      why = "its data could not be written to disk";
    } else if (!RenamePath(item.partial, item.target)) {
      why = std::strerror(errno);
    }
    if (why == nullptr) {
      AddFolders(item.target, folders);
    } else {
      std::fprintf(stderr, "patch.exe: cannot install %s: %s\n", item.target.c_str(), why);
      RemoveFile(item.partial);
      failed = true;
    }
    CloseInBackground(item.replacedFd);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.insert(folders.begin(), folders.end());
  failed_ = failed_ || failed;
  return !failed;
}
