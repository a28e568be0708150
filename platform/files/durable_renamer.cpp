#include "platform/files/durable_renamer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

namespace {

// How many files are flushed at the same time.
constexpr size_t SYNC_LANES = 8;

void CloseLater(int fd) {
  if (fd < 0) return;
  // Freeing a large replaced file happens at its last close and takes a while; nobody waits.
  try {
    std::thread([fd] { close(fd); }).detach();
  } catch (const std::system_error&) {
    close(fd);
  }
}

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

bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace

DurableRenamer::~DurableRenamer() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_ == added_; });
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DurableRenamer::Add(int fd, std::string partial, std::string target, int replacedFd) {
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
  queue_.push_back({fd, std::move(partial), std::move(target), replacedFd});
  ++added_;
  changed_.notify_all();
}

bool DurableRenamer::PutInPlace(int fd, std::string partial, std::string target, int replacedFd) {
  {
    // A file handed over earlier may have the same target: it goes first.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_ == added_; });
  }
  std::deque<Item> alone{{fd, std::move(partial), std::move(target), replacedFd}};
  return Commit(alone);
}

bool DurableRenamer::Finish() {
  std::set<std::string> folders;
  bool failed;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_ == added_; });
    folders.swap(folders_);
    failed = failed_;
    failed_ = false;
  }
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
    std::deque<Item> batch;
    batch.swap(queue_);
    lock.unlock();
    Commit(batch);
    lock.lock();
    done_ += batch.size();
    changed_.notify_all();
  }
}

bool DurableRenamer::Commit(std::deque<Item>& batch) {
  // Each file's own data, several files at once: the file system then makes them durable in one
  // commit of its journal, as it does for every flush that waits at the same time, and the flush
  // takes nothing along that other programs wrote.
  std::vector<char> durable(batch.size(), 0);
  const size_t lanes = std::min(batch.size(), SYNC_LANES);
  auto syncLane = [&batch, &durable, lanes](size_t lane) {
    for (size_t i = lane; i < batch.size(); i += lanes) durable[i] = fdatasync(batch[i].fd) == 0;
  };
  std::vector<std::thread> helpers;
  size_t lane = 1;
  try {
    for (; lane < lanes; ++lane) helpers.emplace_back(syncLane, lane);
  } catch (const std::system_error&) {
  }
  syncLane(0);
  for (auto& helper : helpers) helper.join();
  // Lanes whose thread could not be had.
  for (size_t rest = lane; rest < lanes; ++rest) syncLane(rest);

  std::set<std::string> folders;
  bool failed = false;
  for (size_t i = 0; i < batch.size(); ++i) {
    Item& item = batch[i];
    // A close that fails is a write that did not reach the file.
    const bool closed = close(item.fd) == 0;
    const char* why = nullptr;
    if (!durable[i] || !closed) {
      why = "its data could not be written to disk";
    } else if (rename(item.partial.c_str(), item.target.c_str()) != 0) {
      why = std::strerror(errno);
    }
    if (why == nullptr) {
      AddFolders(item.target, folders);
    } else {
      std::fprintf(stderr, "patch.exe: cannot install %s: %s\n", item.target.c_str(), why);
      unlink(item.partial.c_str());
      failed = true;
    }
    CloseLater(item.replacedFd);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.insert(folders.begin(), folders.end());
  failed_ = failed_ || failed;
  return !failed;
}
