#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/crypto/sha256.h"

// Hashes local files on threads of their own, in the order given, so that the per-entry step of
// `--verify` finds the hash of its file ready instead of reading it then (one core hashes about
// as fast as the disk cache delivers; two keep ahead of it).
class ContentHashes {
 public:
  // `paths` in the order they will be asked for; each path is hashed once, so a path listed
  // twice must not be among them (a file installed in between would give a stale hash).
  ContentHashes(std::vector<std::string> paths, unsigned threads);
  // Stops the threads at their next block and waits for them.
  ~ContentHashes();
  ContentHashes(const ContentHashes&) = delete;
  ContentHashes& operator=(const ContentHashes&) = delete;

  // The hash of `path`, waiting for it when it is queued and working it out here when it is
  // not; nullopt when the file cannot be read.
  std::optional<Sha256Digest> Take(const std::string& path);

 private:
  void Work();

  struct Slot {
    bool done = false;
    std::optional<Sha256Digest> hash;
  };
  std::vector<std::string> paths_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<Slot> slots_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::thread> threads_;
};

// The SHA-256 of a file's content, read in large blocks; gives up (nullopt) when `stop` is set.
std::optional<Sha256Digest> HashLocalFile(const std::string& path, const std::atomic<bool>* stop);
