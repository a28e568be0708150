#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/files/file_handle.h"

// Puts finished files in place under their final names, each only once its data is on disk. A
// thread of its own waits for the disk: the writer goes on with the next file while the disk
// catches up, and the files that finished in the meantime are flushed together (one flush after
// another costs several milliseconds each, more than writing a small file does). The writer
// renames the flushed files itself when it hands over its next one: renames on another thread
// would contend with the writer's own file creations in the same folder. When no file came
// during a flush, the thread renames them.
class DurableRenamer {
 public:
  DurableRenamer();
  DurableRenamer(const DurableRenamer&) = delete;
  DurableRenamer& operator=(const DurableRenamer&) = delete;
  // Puts in place what was handed over (without Finish's work on the folders).
  ~DurableRenamer();

  // Takes over `file`, the finished file at `partial` (open, written in full), and renames it to
  // `target` once its data is durable; `replaced` (or an invalid handle), held open on the file
  // it replaces, is closed after the rename on another thread. In the order of the calls. When
  // the file cannot be made durable or renamed, `partial` is removed and the target left as it
  // was.
  // Waits while a share of the process's descriptor limit is held by files not yet in place.
  void Add(FileHandle file, std::string partial, std::string target, FileHandle replaced);

  // The same at once, on the caller's thread, after what was handed over before; false (and
  // `partial` removed) when the file could not be put in place. The folder's entry is made
  // durable by Finish.
  bool PutInPlace(FileHandle file, std::string partial, std::string target, FileHandle replaced);

  // Waits until everything handed over is in place, then makes the entries of the folders that
  // received files durable too. False when a file could not be put in place since the last call
  // (each is also written to standard error).
  bool Finish();

  // Puts files in place without waiting for the disk, as installs did before they were made
  // durable: only for measuring what the waiting costs. Before the first file is handed over.
  void SkipFlushes() { flushing_ = false; }
  bool Flushes() const { return flushing_; }

 private:
  struct Item {
    FileHandle fd;
    std::string partial;
    std::string target;
    FileHandle replacedFd;
    bool durable = false;
  };
  void Run();
  // Waits, holding `lock` on mutex_, until at most `most` of the files handed over are not in
  // place; renames the flushed ones meanwhile.
  void WaitUntilHeld(std::unique_lock<std::mutex>& lock, size_t most);
  // Makes the batch's data durable (each item's `durable`).
  void Sync(std::deque<Item>& batch) const;
  // Renames the batch's durable files in order and removes the others; false when one failed.
  bool Rename(std::deque<Item>& batch);
  // Renames what the thread has flushed, in the order it was handed over. Without `wait`,
  // returns at once when someone else is renaming.
  void RenameSynced(bool wait);

  const size_t heldLimit_;    // files handed over and not yet done, at most
  const size_t gatherFiles_;  // files that are enough for a flush not to wait for more
  bool flushing_ = true;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;   // handed over, not yet flushed
  std::deque<Item> synced_;  // flushed, not yet renamed
  std::mutex renaming_;      // held while renaming, taken before mutex_: keeps the order
  size_t added_ = 0;
  size_t done_ = 0;  // renamed, or removed
  bool failed_ = false;
  bool stopping_ = false;
  unsigned waiters_ = 0;  // callers waiting for files to be in place
  std::set<std::string> folders_;
  std::thread thread_;
};
