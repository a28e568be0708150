#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "patch/manifest_entry.h"
#include "platform/inet/internet.h"

class Clock;

// Where one attempt of a download goes: a connection and the request path on its server (none:
// the manifest's connection and the entry's path there). `aheadFrom` is told which server
// delivered the body when it came from the downloads ahead, whoever was asked.
struct ObjectSource {
  CHttpConnection* connection = nullptr;
  std::string object;
  std::optional<size_t> aheadFrom;
};

// The update servers of the list, each a possible source of a download whose bytes the client
// checks by their hash: a download that the chosen server fails is asked of the next at once.
// Only downloads are asked of them; the manifest and its signature stay the chosen server's.
//
// A server that failed a download is asked last for a while, so that one dead for the whole run
// costs one failure now and then, not one for each entry. Shared by the worker and the
// downloads ahead; the connections of Connection are the worker's alone.
class ObjectSources {
 public:
  // Asked after others for this long once it has failed, then first again in its turn.
  static constexpr uint32_t ASKED_LAST_MS = 30000;

  // Server 0 is the chosen one (`chosenFormat`, its file URL format); the others are the list's
  // servers with another base URL, in list order, up to its first line without a field, as the
  // wizard offers them.
  ObjectSources(const char (*serverLines)[255], size_t lineCount, const char* chosenFormat,
                Clock& clock, InternetTimeouts timeouts, std::string caFile);
  ~ObjectSources();
  ObjectSources(const ObjectSources&) = delete;
  ObjectSources& operator=(const ObjectSources&) = delete;

  size_t Count() const { return formats_.size(); }
  // The server part of server `at`'s base URL.
  ParsedUrl ServerUrl(size_t at) const;
  // The request path of `entry`'s download on server `at` (EntryDownloadObject).
  std::string RequestPath(size_t at, const ManifestEntry& entry) const;
  // The servers in the order to ask them now: those that have not failed lately first, in list
  // order from the chosen one, then the others, the one that failed longest ago first.
  std::vector<size_t> Order();
  // The first server of Order that is not in `tried`; Count() when every one is.
  size_t NextUntried(const std::vector<size_t>& tried);
  void Failed(size_t at);
  // Server `at` delivered a download that proved right: says so on standard error when it is
  // another server than the one that delivered the last.
  void Served(size_t at);
  // The worker's connection to another server than the chosen one (whose connection is the
  // manifest's); made on first use.
  CHttpConnection* Connection(size_t at);

 private:
  std::vector<std::string> formats_;
  Clock& clock_;
  InternetTimeouts timeouts_;
  std::string caFile_;

  std::mutex mutex_;
  std::vector<bool> failing_;
  std::vector<uint32_t> failedAt_;
  size_t lastServed_ = 0;

  std::vector<std::unique_ptr<CInternetSession>> sessions_;
  std::vector<std::unique_ptr<CHttpConnection>> connections_;  // go before their sessions
};

// Tries one download on the servers of `sources` until one delivers it: `attempt` makes one
// attempt at the source it is given (null: the design's single server) and returns as
// DownloadFile does. The server that delivered the bytes, also ahead, is told whether they
// proved right. Without sources, or for a
// download not checked by its hash, the chosen server alone, as the design has it. A break of
// the body on a server that is not the last to ask does not hold off later entries; the last
// server's failure is the one the per-entry step sees. A write the disk refused
// (`refused` true after the attempt) is not asked of anyone else.
int AskSources(ObjectSources* sources, const ManifestEntry& entry, std::atomic<int32_t>& state,
               const std::function<bool()>& refused,
               const std::function<int(ObjectSource*)>& attempt);
