#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "patch/name_spellings.h"
#include "platform/inet/internet.h"

class ObjectSources;
class RateLimiter;

// Downloads of the next out-of-date entries, under way on a few connections of their own while
// the worker deals with the entry in hand: on a distant server most of a small file's time is
// the wait for its answer, and those waits overlap here.
//
// The worker stays the one that decides. It reads the manifest through this object, which
// reads lines ahead of it, judges them with the step's own check and asks for the downloads
// among them in manifest order. Small downloads are received whole in memory, within a
// budget; a large one streams to the entry's file in Temp/, one at a time, with the record
// that lets the worker continue it should it break off. So that the waits of small files
// overlap the large bodies rather than follow them, small downloads may start before larger
// ones that come earlier in the manifest. When the worker reaches an entry, it takes what came
// for it, or does the download itself as it always has. Nothing here shows anything, installs
// anything or changes the run.
//
// Lines past an out-of-date "patch.exx" are never looked at, so nothing after it is requested.
// A held cancel holds the downloads ahead too. The threads are let go, never waited for: the
// run can end while one of their requests is stalled.
class DownloadAhead {
 public:
  // What the downloads ahead need of the run, which provides it (ContextAheadMediator).
  class Mediator {
   public:
    virtual ~Mediator() = default;
    // Where the downloads go and how; read once, when the object is made.
    struct Server {
      std::string manifestUrl;
      InternetTimeouts timeouts;
      std::string caFile;  // empty: the system's authorities
      std::shared_ptr<RateLimiter> rateLimiter;
      // The other servers that a download checked by its hash may come from (null: none).
      std::shared_ptr<ObjectSources> sources;
    };
    virtual Server ServerSettings() const = 0;
    // Whether the manifest is open, and its next line, as CPatchContext::ReadManifestLine.
    virtual bool ManifestOpen() const = 0;
    virtual char* ReadManifestLine(char* buffer, unsigned n) = 0;
    // What the step's check of an entry line needs.
    virtual const char* FileUrlFormat() const = 0;
    virtual bool Signed() const = 0;
    // Whether `path` was installed this run and may still wait for its name, so that its local
    // file says nothing yet (InstallLedger::InstalledInBackground); asked on the worker's thread.
    virtual bool InstalledInBackground(const std::string& path) const = 0;
    // The player's cancel: whether it is held now, and `watch` told of every change from now on
    // (null: nobody is).
    virtual bool CancelPending() const = 0;
    virtual void WatchCancel(std::function<void(bool)> watch) = 0;
  };

  // `connections` requests at once at most; bodies that wait for the worker take at most
  // `memoryBudget` bytes. `run` outlives the object.
  DownloadAhead(Mediator& run, unsigned connections, size_t memoryBudget);
  ~DownloadAhead();
  DownloadAhead(const DownloadAhead&) = delete;
  DownloadAhead& operator=(const DownloadAhead&) = delete;

  // The next manifest line: one read ahead earlier, or one read now from the manifest request.
  // As the request's line read: null at the end, CInternetException where the read failed.
  char* NextLine(char* buffer, unsigned n);
  // The manifest was opened again: lines read ahead from the old request are dropped.
  void ManifestReopened();
  // Reads lines ahead of the worker and asks for the out-of-date small downloads among them.
  void LookAhead();
  // Reads lines ahead as LookAhead does, and gives every line now read ahead: what the check of
  // the disk space can know of the manifest before the first download. Meanwhile only the first
  // pieces of packs are asked for (received in memory, they write nothing).
  std::vector<std::string> ReadAheadLines();

  // Downloads that stream to Temp/ ahead of the worker, under way or waiting for it, take at
  // most this much of the disk (and one of them always may).
  static constexpr uint64_t DISK_BUDGET = uint64_t{512} << 20;
  // What came whole for an entry: its body, or (onDisk) its download at the entry's path in
  // Temp/; `size` bytes either way.
  struct Received {
    std::string body;
    bool onDisk = false;
    uint64_t size = 0;
    size_t server = 0;  // of ObjectSources, that delivered it (0: the chosen one)
  };
  // What was downloaded ahead for the entry of the line NextLine gave last, when it came whole.
  // Waits while it is still coming, telling `progress` the bytes received of a download that
  // streams to Temp/. nullopt: the worker downloads the entry itself (continuing what a broken
  // download ahead left in Temp/).
  std::optional<Received> Take(const std::string& object, int32_t compressedSize, uint32_t fileSize,
                               int32_t compression, const std::function<void(uint64_t)>& progress);

  struct Shared;

 private:
  struct Line {
    uint64_t seq = 0;
    std::string text;
    bool end = false;
    std::optional<CInternetException> failure;
    bool judged = false;  // its download asked for when it is one
  };
  // Reads one more line into lines_; false when that line was the end or a failure. A new
  // patcher out of date stops the reading after its own line (readStopped_).
  bool ReadOneAhead();
  // Asks for the download of `line` when it is one; false when the object is stopping. Entries
  // that lie one after the other in a pack wait in pending_ until their run is complete, so that
  // the lane sees the whole run at once and asks for it with one range.
  bool Ask(const Line& line, size_t& asked);
  // Hands the pending run to the lane; false when the object is stopping.
  bool FlushPending();

  Mediator& run_;
  std::shared_ptr<Shared> shared_;
  std::deque<Line> lines_;
  // The step's judgement of the names read ahead, made again in the same order.
  NameSpellings spellings_;
  uint64_t nextSeq_ = 0;
  uint64_t currentSeq_ = 0;
  bool readStopped_ = false;  // the end, a failure or the new patcher was read ahead
  struct Pending;
  std::unique_ptr<Pending> pending_;
};
