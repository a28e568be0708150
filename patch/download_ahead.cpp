#include "patch/download_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "patch/body_reader.h"
#include "patch/download_label.h"
#include "patch/download_names.h"
#include "patch/entry_check.h"
#include "patch/object_sources.h"
#include "patch/pack_range.h"
#include "patch/rate_limiter.h"
#include "patch/resume_record.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/text/ascii_case.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;
// How far the worker reads ahead: enough lines to keep every connection busy behind a run of
// current entries, and not so many downloads asked for that they wait long for their turn.
constexpr size_t LOOKAHEAD_LINES = 4096;
constexpr size_t LOOKAHEAD_DOWNLOADS = 4096;
// A body this small is mostly the wait for its answer; larger ones take at most three eighths
// of the connections while small ones wait to start, so that those keep the others busy. With
// none waiting they may take all: on HTTP/1.1 each connection idles a round trip between its
// bodies, and three connections of half-megabyte bodies leave a fifth of a 100 Mbit/s line
// 40 ms away unused.
constexpr int32_t SMALL_BODY = 64 * 1024;
// These are the client's own requests: on a server that speaks HTTP/2 they are streams of one
// connection.
constexpr unsigned FILE_FLAGS = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_MULTIPLEX;
// Small downloads under way at once once the server answers in HTTP/2, where they cost the
// server no connection each: as many streams as nginx allows by default. A 100 Mbit/s line 40 ms
// away holds some two hundred files of a few KiB, so fewer leave it idle. The memory budget
// still holds them back.
constexpr size_t STREAMS_IN_FLIGHT = 128;
// A run of small downloads that lie one after the other in a pack is one request for the range
// that covers them, at most this long: it is held in memory whole, and a few of them at once
// keep eight HTTP/1.1 connections busy as well as one HTTP/2 connection. 2,000 files of 3 KiB
// take six requests.
constexpr uint64_t RANGE_BYTES = 1 << 20;
// The first run handed to the lane is short, so that its request (and on HTTPS the handshake of
// the lane's connection) goes out with the first lines of the manifest; each next run may be
// twice as long, up to RANGE_BYTES.
constexpr uint64_t FIRST_RANGE_BYTES = 64 * 1024;
// Current entries between two out-of-date ones in a pack are received and dropped while they are
// shorter than this: on a line of 10 Mbit/s that is about the round trip that a request of their
// own would cost, and on faster lines far less.
constexpr uint64_t RANGE_GAP = 64 * 1024;
// Pieces of packs asked for before the check of the disk space has read the whole manifest: what
// a run that the check refuses may have fetched for nothing. Measured on a 40 ms line, 1 MiB left
// HTTP/1.1 a tenth slower than 4 MiB.
constexpr uint64_t EARLY_BYTES = 4 * RANGE_BYTES;

}  // namespace

// What the worker and the thread share; the thread keeps it alive after the object has gone.
struct DownloadAhead::Shared {
  enum class State { QUEUED, RUNNING, DONE, FAILED };
  struct Job {
    std::string object;
    int32_t compressedSize = 0;
    uint32_t fileSize = 0;
    int32_t compression = 0;
    State state = State::QUEUED;
    std::string body;
    // A large download streams to the entry's file in Temp/, under the entry's name.
    bool toDisk = false;
    std::string tempPath;
    std::string name;
    uint64_t received = 0;
    // Its place in a pack, while a range of the pack may still bring it; the piece counts only
    // when it hashes to `objectHash`.
    std::optional<PackPlace> pack;
    std::string packObject;
    Sha256Digest objectHash{};
    // Checked by its hash, so any server may deliver it: the entry's name and content's name,
    // from which each server's request path is made, and the servers that failed it.
    std::optional<ManifestEntry> anyServer;
    std::vector<size_t> tried;
    size_t server = 0;  // the one that delivered it
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint64_t, Job> jobs;  // by manifest line, so in manifest order
  bool stop = false;
  bool cancelHeld = false;
  std::optional<uint64_t> workerWaitsFor;
  size_t heldBytes = 0;      // bodies that came whole and wait for the worker
  size_t reservedBytes = 0;  // room kept for the bodies under way
  uint64_t diskBytes = 0;    // downloads to Temp/ under way or waiting for the worker
  std::string bulkObject;    // the download streaming to Temp/ now, empty when none
  // Set for a server that answered a range with something that shows it does not do ranges
  // (the whole pack, 416, another range, a short body): the rest of the run asks that server for
  // every entry's own object. A server that merely failed (no connection, an error status, a
  // stall) may still do ranges; the range is asked of the next one.
  std::vector<bool> noRanges;
  bool bulkStarted = false;
  unsigned connections;
  size_t memoryBudget;

  // Where the requests go, as the manifest's connection.
  ParsedUrl server;
  InternetTimeouts timeouts;
  std::string caFile;
  std::shared_ptr<RateLimiter> rateLimiter;
  std::shared_ptr<ObjectSources> sources;

  bool RangesAt(size_t server) const { return server < noRanges.size() && !noRanges[server]; }
  bool AnyRanges() const {
    return std::find(noRanges.begin(), noRanges.end(), false) != noRanges.end();
  }

  // The server to ask for `job` now, and the request path there.
  size_t ServerFor(const Job& job) const {
    return job.anyServer ? sources->NextUntried(job.tried) : 0;
  }
  std::string ObjectAt(const Job& job, size_t server) const {
    return job.anyServer ? sources->RequestPath(server, *job.anyServer) : job.object;
  }
  // The request path of `job`'s pack at `server`.
  std::string PackAt(const Job& job, size_t server) const {
    if (!job.anyServer) return job.packObject;
    ManifestEntry named;
    named.object = job.pack->pack;
    return sources->RequestPath(server, named);
  }
  // After a failure of `job` at `server`: whether another server is left to ask.
  bool FailedAt(Job& job, size_t server) {
    if (!job.anyServer) return false;
    sources->Failed(server);
    job.tried.push_back(server);
    return sources->NextUntried(job.tried) < sources->Count();
  }

  // Whether the thread may go on with `seq`: not while a cancel is held, unless the worker
  // waits for that body or a later one (the entry in hand is always finished).
  bool MayRun(uint64_t seq) const {
    return !cancelHeld || (workerWaitsFor.has_value() && seq <= *workerWaitsFor);
  }

  // A job that came whole stops counting against its budget (called as it leaves the map).
  void Release(const Job& job) {
    if (job.state != State::DONE) return;
    if (job.toDisk) {
      diskBytes -= static_cast<uint64_t>(job.compressedSize);
    } else {
      heldBytes -= job.body.size();
    }
  }
};

namespace {

using Shared = DownloadAhead::Shared;

// A lane's own session and connection to an update server, made for its first request.
struct Lane {
  std::unique_ptr<CInternetSession> session;
  std::unique_ptr<CHttpConnection> connection;  // goes before the session

  CHttpConnection& Connection(const Shared& shared, size_t at) {
    if (!connection) {
      const ParsedUrl server = at == 0 ? shared.server : shared.sources->ServerUrl(at);
      session = std::make_unique<CInternetSession>(CInternetSession::DEFAULT_AGENT, shared.timeouts,
                                                   shared.caFile);
      connection.reset(session->GetHttpConnection(server.server.c_str(), server.port,
                                                  server.service == INTERNET_SERVICE_HTTPS));
    }
    return *connection;
  }
};

// A lane's connections, one for each server it asks.
std::vector<Lane> LanesFor(const Shared& shared) {
  return std::vector<Lane>(shared.sources ? shared.sources->Count() : 1);
}

// An entry's piece of a range's body.
struct Piece {
  uint64_t seq = 0;
  uint64_t at = 0;  // from the range's start
  uint32_t length = 0;
  Sha256Digest hash{};
};

struct Running {
  uint64_t seq = 0;  // the first entry of a range
  size_t server = 0;
  std::unique_ptr<CHttpFile> request;
  std::string object;
  // A range of a pack: bytes `first` to `last`, holding `pieces`; empty for one entry's object.
  std::vector<Piece> pieces;
  uint64_t first = 0;
  uint64_t last = 0;
  bool refused = false;       // the answer showed that the server does not do ranges
  std::vector<size_t> tried;  // servers that failed this range
  bool larger = false;        // a body above SMALL_BODY
  size_t reserved = 0;        // of the memory budget
  uint64_t limit = 0;         // the longest body that can be this entry's
  bool sent = false;
  std::unique_ptr<BodyReader> reader;
  MemorySink body;
};

enum class Progress { MORE, WHOLE, FAILED };

// One block of a body received into memory, or all the rest of it (`toEnd`): failed when the
// request failed, broke off, was no file or grew too long.
Progress Step(Running& r, bool toEnd) {
  if (!r.request || r.limit == 0) return Progress::FAILED;
  if (!r.sent) {
    r.sent = true;
    try {
      r.request->SendRequest();
    } catch (const CInternetException&) {
      return Progress::FAILED;
    }
    const unsigned status = r.request->QueryStatusCode();
    if (!r.pieces.empty()) {
      // Only exactly the range asked for is read: a whole pack (200) is dropped unread. An
      // error status is a failure like any download's, not a sign about ranges.
      const bool notARange =
          (IsSuccessStatus(status) && status != 206) || status == 416 ||
          (status == 206 &&
           !ContentRangeIs(r.request->QueryHeader("Content-Range"), r.first, r.last));
      if (notARange) r.refused = true;
      if (status != 206 || r.refused) return Progress::FAILED;
    } else if (!IsSuccessStatus(status)) {
      return Progress::FAILED;
    }
  }
  const BodyReader::Result result =
      toEnd ? r.reader->ReadAll(*r.request, r.body) : r.reader->Step(*r.request, r.body);
  if (result == BodyReader::MORE) return Progress::MORE;
  // More than the Content-Range announced is not the range either.
  if (result == BodyReader::TOO_LONG && !r.pieces.empty()) r.refused = true;
  return result == BodyReader::WHOLE ? Progress::WHOLE : Progress::FAILED;
}

// The pieces of a range that are their entries' downloads (checked against o=), the others
// empty; all empty when the range did not come whole.
std::vector<std::optional<std::string>> CheckPieces(const Running& done, bool whole) {
  std::vector<std::optional<std::string>> pieces(done.pieces.size());
  if (!whole || done.body.body.size() != done.last - done.first + 1) return pieces;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = done.pieces[i];
    std::string bytes = done.body.body.substr(piece.at, piece.length);
    if (Sha256Of(bytes) == piece.hash) pieces[i] = std::move(bytes);
  }
  return pieces;
}

// Hands each entry of a range its piece. An entry whose piece did not come, or came wrong, is
// asked for again by its own object; a server that answered with something that is not the range
// is asked for no more ranges. Called under the lock.
void TakePieces(Shared& shared, const Running& done,
                std::vector<std::optional<std::string>> pieces) {
  if (done.refused) shared.noRanges[done.server] = true;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto job = shared.jobs.find(done.pieces[i].seq);
    // A job is gone when the worker passed its entry.
    if (job == shared.jobs.end()) continue;
    job->second.pack.reset();
    if (pieces[i]) {
      job->second.state = Shared::State::DONE;
      shared.heldBytes += pieces[i]->size();
      job->second.body = std::move(*pieces[i]);
      job->second.server = done.server;
    } else {
      job->second.state = Shared::State::QUEUED;
    }
  }
}

// After range `r` failed at its server the way any download may fail there: whether another
// server that does ranges is left to ask for the same range, `r` then pointed at it. The server
// that failed is asked last for a while, as for any download. Only entries checked by their hash
// may come from another server; a range whose entries the worker has all passed is not asked
// again. Called under the lock.
bool NextServerForRange(Shared& shared, Running& r) {
  if (!shared.sources) return false;
  const Shared::Job* first = nullptr;
  for (const Piece& piece : r.pieces) {
    const auto job = shared.jobs.find(piece.seq);
    if (job == shared.jobs.end()) continue;
    if (!job->second.anyServer) return false;
    if (first == nullptr) first = &job->second;
  }
  if (first == nullptr) return false;
  shared.sources->Failed(r.server);
  r.tried.push_back(r.server);
  const size_t next = shared.sources->NextUntried(r.tried);
  if (next >= shared.sources->Count() || !shared.RangesAt(next)) return false;
  r.server = next;
  r.object = shared.PackAt(*first, next);
  return true;
}

// Sends `r`'s request on the lane's connection to its server without waiting for the answer;
// a request that fails at once is left without one, and fails when it is stepped.
void Begin(const Shared& shared, std::vector<Lane>& lanes, Running& r) {
  try {
    r.request.reset(lanes[r.server]
                        .Connection(shared, r.server)
                        .OpenRequest("GET", r.object.c_str(), FILE_FLAGS));
    if (!r.pieces.empty()) r.request->AddRequestHeader(RangeHeader(r.first, r.last));
    // The body's room is in the memory budget already, so it may come whole while the lane
    // reads another. Not under a cap: the cap holds the transfer back through the reader.
    if (!shared.rateLimiter || shared.rateLimiter->Rate() == 0) r.request->HoldBody(r.reserved);
    r.request->BeginRequest();
  } catch (const CInternetException&) {
    r.request.reset();
  }
}

void Run(const std::shared_ptr<Shared>& shared) {
  std::vector<Lane> lanes = LanesFor(*shared);
  std::deque<Running> running;
  // Grows once the server asked first answers in HTTP/2: before that, curl would open further
  // connections for the streams beyond what it assumes a new connection takes.
  std::vector<bool> multiplexed(lanes.size(), false);
  const auto inFlight = [&] {
    const size_t lead = shared->sources ? shared->sources->NextUntried({}) : 0;
    return multiplexed[lead] ? std::max<size_t>(shared->connections, STREAMS_IN_FLIGHT)
                             : size_t{shared->connections};
  };
  for (;;) {
    std::vector<Running> starts;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      // The next downloads to start, in manifest order: within the memory budget, with one
      // connection left to a download streaming to Temp/, and with larger bodies on at most
      // three eighths of the connections while small ones wait to start.
      const auto select = [&](bool start) {
        const size_t connections = inFlight() - (shared->bulkObject.empty() ? 0 : 1);
        size_t count = running.size();
        size_t larger = 0;
        for (const Running& r : running) larger += r.larger ? 1 : 0;
        const bool smallWaiting =
            std::any_of(shared->jobs.begin(), shared->jobs.end(), [](const auto& queued) {
              const Shared::Job& job = queued.second;
              return job.state == Shared::State::QUEUED && !job.toDisk &&
                     job.compressedSize <= SMALL_BODY;
            });
        // Counted against the lane's own number of connections, never the HTTP/2 streams: a
        // hundred large bodies on one connection would each come slowly, the worker's next one
        // among them.
        const size_t largerAtOnce =
            smallWaiting ? (3 * shared->connections + 7) / 8 : shared->connections;
        // Bodies behind a large download wait for the worker to install it, and the link
        // would idle meanwhile with the budget full: they take half of it, and the other half
        // comes in while the worker installs.
        const auto firstLarge =
            std::find_if(shared->jobs.begin(), shared->jobs.end(),
                         [](const auto& queued) { return queued.second.toDisk; });
        bool any = false;
        for (auto it = shared->jobs.begin(); it != shared->jobs.end(); ++it) {
          if (count >= connections) break;
          Shared::Job& job = it->second;
          if (job.state != Shared::State::QUEUED || job.toDisk) continue;
          // The entries that follow in the same pack, one after the other, join its range.
          std::vector<std::map<uint64_t, Shared::Job>::iterator> members{it};
          const size_t server = shared->ServerFor(job);
          if (job.pack && shared->RangesAt(server)) {
            // A quarter of the budget at most, so that a small budget still holds ranges.
            const uint64_t cap = std::min<uint64_t>(RANGE_BYTES, shared->memoryBudget / 4);
            uint64_t end = job.pack->offset + job.pack->length;
            for (auto next = std::next(it); next != shared->jobs.end(); ++next) {
              const Shared::Job& other = next->second;
              if (other.state != Shared::State::QUEUED || other.toDisk || !other.pack ||
                  other.pack->pack != job.pack->pack || other.pack->offset < end ||
                  other.pack->offset - end > RANGE_GAP ||
                  other.pack->offset + other.pack->length - job.pack->offset > cap) {
                break;
              }
              members.push_back(next);
              end = other.pack->offset + other.pack->length;
            }
          }
          // One entry alone is asked for by its own object, which caches keep apart.
          const bool range = members.size() > 1;
          const Shared::Job& tail = members.back()->second;
          const size_t bytes =
              range ? static_cast<size_t>(tail.pack->offset + tail.pack->length - job.pack->offset)
                    : static_cast<size_t>(job.compressedSize);
          const bool isLarger = !range && job.compressedSize > SMALL_BODY;
          if (isLarger && larger >= largerAtOnce) continue;
          const bool behindLarge =
              firstLarge != shared->jobs.end() && firstLarge->first < it->first;
          const size_t budget = behindLarge ? shared->memoryBudget / 2 : shared->memoryBudget;
          if (shared->heldBytes + shared->reservedBytes + bytes > budget) break;
          any = true;
          if (!start) break;
          shared->reservedBytes += bytes;
          Running started;
          started.seq = it->first;
          started.server = server;
          started.tried = job.tried;
          started.larger = isLarger;
          started.reserved = bytes;
          if (range) {
            started.object = shared->PackAt(job, started.server);
            started.first = job.pack->offset;
            started.last = job.pack->offset + bytes - 1;
            started.limit = bytes;
            for (const auto& member : members) {
              const Shared::Job& m = member->second;
              started.pieces.push_back(
                  {member->first, m.pack->offset - job.pack->offset, m.pack->length, m.objectHash});
            }
          } else {
            started.object = shared->ObjectAt(job, started.server);
            started.limit = std::min<uint64_t>(DownloadLimit(job.compression, job.fileSize),
                                               2 * static_cast<uint64_t>(SMALL_DOWNLOAD));
          }
          for (const auto& member : members) member->second.state = Shared::State::RUNNING;
          started.reader = std::make_unique<BodyReader>(started.limit, shared->rateLimiter.get());
          starts.push_back(std::move(started));
          it = members.back();
          ++count;
          larger += isLarger ? 1 : 0;
        }
        return any;
      };
      shared->changed.wait(lock, [&] {
        if (shared->stop) return true;
        if (!running.empty()) return shared->MayRun(running.front().seq);
        return !shared->cancelHeld && select(false);
      });
      if (shared->stop) return;
      // New requests wait while a cancel is held; the one the worker waits for goes on.
      if (!shared->cancelHeld) select(true);
    }

    // Requests are begun, not awaited: their answers come while the first body is read.
    for (Running& start : starts) {
      Begin(*shared, lanes, start);
      running.push_back(std::move(start));
    }
    if (running.empty()) continue;

    // An answer that came whole is taken first: reading it waits for nothing, and its connection
    // goes on to the next download. Otherwise one block of the oldest, which lets curl move all
    // of them along.
    auto at = std::find_if(running.begin(), running.end(),
                           [](const Running& r) { return !r.request || r.request->Received(); });
    const bool ready = at != running.end();
    if (!ready) at = running.begin();
    const Progress progress = Step(*at, ready);
    if (progress == Progress::MORE) continue;

    Running done = std::move(*at);
    running.erase(at);
    if (done.request) {
      if (done.request->QueryHttpVersion() == 20) multiplexed[done.server] = true;
      done.request->Close();
    }
    std::vector<std::optional<std::string>> pieces;
    if (!done.pieces.empty()) {
      // A body that ended before the range did is no range: the server does not do them.
      if (progress == Progress::WHOLE && done.body.body.size() != done.last - done.first + 1)
        done.refused = true;
      pieces = CheckPieces(done, progress == Progress::WHOLE);
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!done.pieces.empty()) {
      // Failed as a download fails: the same range of the next server, at once and in the same
      // place, so that a worker waiting for one of its entries goes on waiting.
      if (progress == Progress::FAILED && !done.refused && NextServerForRange(*shared, done)) {
        lock.unlock();
        done.sent = false;
        done.body = MemorySink();
        done.reader = std::make_unique<BodyReader>(done.limit, shared->rateLimiter.get());
        Begin(*shared, lanes, done);
        running.push_front(std::move(done));
        continue;
      }
      TakePieces(*shared, done, std::move(pieces));
      shared->reservedBytes -= done.reserved;
      shared->changed.notify_all();
      continue;
    }
    const auto job = shared->jobs.find(done.seq);
    // Failed here and another server left: asked of it at once, in the same place, so that a
    // worker waiting for it goes on waiting.
    if (progress == Progress::FAILED && job != shared->jobs.end() &&
        shared->FailedAt(job->second, done.server)) {
      done.server = shared->ServerFor(job->second);
      const std::string object = shared->ObjectAt(job->second, done.server);
      lock.unlock();
      done.sent = false;
      done.body = MemorySink();
      done.reader = std::make_unique<BodyReader>(done.limit, shared->rateLimiter.get());
      try {
        done.request.reset(lanes[done.server]
                               .Connection(*shared, done.server)
                               .OpenRequest("GET", object.c_str(), FILE_FLAGS));
        done.request->BeginRequest();
      } catch (const CInternetException&) {
        done.request.reset();
      }
      running.push_front(std::move(done));
      continue;
    }
    // A job is gone when the worker passed its entry: the body is not kept.
    if (job != shared->jobs.end()) {
      const bool whole = progress == Progress::WHOLE;
      job->second.state = whole ? Shared::State::DONE : Shared::State::FAILED;
      if (whole) {
        shared->heldBytes += done.body.body.size();
        job->second.body = std::move(done.body.body);
        job->second.server = done.server;
      }
    }
    shared->reservedBytes -= done.reserved;
    shared->changed.notify_all();
  }
}

// Streams one large download to its file in Temp/, with the record that lets the worker
// continue it; true when the body came whole. A file already there is left to the worker, which
// knows whether to continue it. Stops (false) when the job is gone: the worker passed its entry.
bool ReceiveToDisk(Shared& shared, uint64_t seq, CHttpConnection& connection,
                   const Shared::Job& job, const std::string& object) {
  if (PathExists(job.tempPath)) return false;
  std::unique_ptr<CHttpFile, RequestCloser> request(
      connection.OpenRequest("GET", object.c_str(), FILE_FLAGS));
  request->SendRequest();
  const unsigned status = request->QueryStatusCode();
  if (!IsSuccessStatus(status) || status == 206) return false;
  // Made new: what appeared under the name meanwhile is the worker's to deal with.
  FileDescriptor file(OpenFileWithoutLinks(job.tempPath, OpenMode::WRITE_NEW));
  if (!file.Valid()) return false;
  RecordFreshAnswer(job.tempPath, *request, job.name.c_str(), job.compressedSize, job.fileSize,
                    job.compression);
  // Between blocks the lane waits while a cancel holds it, and tells a waiting worker how far
  // the download came.
  struct Follow : BodyObserver {
    Shared& shared;
    uint64_t seq;
    Follow(Shared& s, uint64_t at) : shared(s), seq(at) {}
    bool MayGoOn() override {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.stop || shared.MayRun(seq); });
      return !shared.stop && shared.jobs.count(seq) != 0;
    }
    void Received(uint64_t total) override {
      std::lock_guard<std::mutex> lock(shared.mutex);
      const auto found = shared.jobs.find(seq);
      if (found != shared.jobs.end()) found->second.received = total;
      if (shared.workerWaitsFor == seq) shared.changed.notify_all();
    }
  } follow(shared, seq);
  BodyReader reader(DownloadLimit(job.compression, job.fileSize), shared.rateLimiter.get(),
                    &follow);
  FileSink sink(file.Get());
  const BodyReader::Result result = reader.ReadAll(*request, sink);
  if (result == BodyReader::TOO_LONG) RemoveFile(job.tempPath + RESUME_SUFFIX);
  if (result != BodyReader::WHOLE) return false;
  return file.Close();
}

// The lane of large downloads: one at a time, in manifest order, within the disk budget.
void RunBulk(const std::shared_ptr<Shared>& shared) {
  std::vector<Lane> lanes = LanesFor(*shared);
  for (;;) {
    uint64_t seq = 0;
    Shared::Job job;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      const auto next = [&] {
        for (auto& [at, queued] : shared->jobs) {
          if (queued.state != Shared::State::QUEUED || !queued.toDisk) continue;
          const uint64_t size = static_cast<uint64_t>(queued.compressedSize);
          if (shared->diskBytes > 0 && shared->diskBytes + size > DownloadAhead::DISK_BUDGET)
            return shared->jobs.end();
          return shared->jobs.find(at);
        }
        return shared->jobs.end();
      };
      shared->changed.wait(lock, [&] {
        return shared->stop || (!shared->cancelHeld && next() != shared->jobs.end());
      });
      if (shared->stop) return;
      const auto found = next();
      seq = found->first;
      found->second.state = Shared::State::RUNNING;
      job = found->second;
      shared->diskBytes += static_cast<uint64_t>(job.compressedSize);
      shared->bulkObject = job.object;
    }

    bool whole = false;
    size_t server = 0;
    // A part of it in Temp/ is the worker's to continue, from whichever server it asks.
    while (!PathExists(job.tempPath)) {
      std::string object;
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        server = shared->ServerFor(job);
        object = shared->ObjectAt(job, server);
      }
      try {
        whole = ReceiveToDisk(*shared, seq, lanes[server].Connection(*shared, server), job, object);
      } catch (const CInternetException&) {
        whole = false;
      }
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (whole || !shared->FailedAt(job, server) || shared->stop || shared->jobs.count(seq) == 0)
        break;
    }

    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->bulkObject.clear();
    const auto found = shared->jobs.find(seq);
    if (found != shared->jobs.end() && whole) {
      found->second.state = Shared::State::DONE;
      found->second.server = server;
    } else {
      // What broke off stays in Temp/ with its record, for the worker to continue.
      shared->diskBytes -= static_cast<uint64_t>(job.compressedSize);
      if (found != shared->jobs.end()) found->second.state = Shared::State::FAILED;
    }
    shared->changed.notify_all();
  }
}

// Runs a lane on a thread of its own. When either lane ends, both stop, and whatever was asked
// for and not received is left to the worker; a download streaming to Temp/ stays the large
// lane's until it has stopped writing.
void StartThread(const std::shared_ptr<Shared>& shared, bool bulk) {
  std::thread([shared, bulk] {
    try {
      if (bulk) {
        RunBulk(shared);
      } else {
        Run(shared);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "downloads ahead: %s\n", e.what());
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (bulk) shared->bulkObject.clear();
    for (auto& [seq, job] : shared->jobs) {
      const bool writing = job.toDisk && job.state == Shared::State::RUNNING && !bulk;
      if (job.state != Shared::State::DONE && !writing) job.state = Shared::State::FAILED;
    }
    shared->stop = true;
    shared->changed.notify_all();
  }).detach();
}

}  // namespace

// Entries of a run in a pack, asked for and not yet handed to the lane (the worker's own).
struct DownloadAhead::Pending {
  std::vector<std::pair<uint64_t, Shared::Job>> jobs;
  uint64_t flushAt = FIRST_RANGE_BYTES;  // a run this long goes to the lane at once
};

DownloadAhead::DownloadAhead(Mediator& run, unsigned connections, size_t memoryBudget)
    : run_(run), shared_(std::make_shared<Shared>()), pending_(std::make_unique<Pending>()) {
  shared_->connections = connections;
  shared_->memoryBudget = memoryBudget;
  Mediator::Server server = run.ServerSettings();
  AfxParseURL(server.manifestUrl.c_str(), shared_->server);
  shared_->timeouts = server.timeouts;
  shared_->caFile = std::move(server.caFile);
  shared_->rateLimiter = std::move(server.rateLimiter);
  if (server.sources && server.sources->Count() > 1) shared_->sources = std::move(server.sources);
  shared_->noRanges.assign(shared_->sources ? shared_->sources->Count() : 1, false);
  std::weak_ptr<Shared> weak = shared_;
  run.WatchCancel([weak](bool pending) {
    if (auto shared = weak.lock()) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->cancelHeld = pending;
      shared->changed.notify_all();
    }
  });
  shared_->cancelHeld = run.CancelPending();
  StartThread(shared_, false);
}

DownloadAhead::~DownloadAhead() {
  run_.WatchCancel(nullptr);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stop = true;
  shared_->jobs.clear();
  shared_->changed.notify_all();
}

char* DownloadAhead::NextLine(char* buffer, unsigned n) {
  if (lines_.empty()) {
    currentSeq_ = nextSeq_++;
    char* read = run_.ReadManifestLine(buffer, n);
    // Lines the step reads itself are not looked ahead at, but their names count all the same.
    if (read != nullptr) NoteEntrySpelling(read, run_.Signed(), spellings_);
    return read;
  }
  Line line = std::move(lines_.front());
  lines_.pop_front();
  currentSeq_ = line.seq;
  if (line.failure) throw *line.failure;
  if (line.end) return nullptr;
  // Read ahead but never judged: its name counts all the same, in its turn.
  if (!line.judged) NoteEntrySpelling(line.text.c_str(), run_.Signed(), spellings_);
  const size_t size = std::min<size_t>(line.text.size(), n - 1);
  std::memcpy(buffer, line.text.data(), size);
  buffer[size] = '\0';
  return buffer;
}

void DownloadAhead::ManifestReopened() {
  lines_.clear();
  pending_->jobs.clear();
  spellings_.Clear();
  readStopped_ = false;
}

void DownloadAhead::LookAhead() {
  if (!run_.ManifestOpen()) return;
  size_t asked;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    asked = shared_->jobs.size();
  }
  // Lines read ahead before (ReadAheadLines) are asked for first, in their order.
  for (Line& line : lines_) {
    if (line.judged) continue;
    line.judged = true;
    if (!Ask(line, asked)) return;
  }
  while (!readStopped_ && lines_.size() < LOOKAHEAD_LINES && asked < LOOKAHEAD_DOWNLOADS) {
    if (!ReadOneAhead()) break;
    lines_.back().judged = true;
    if (!Ask(lines_.back(), asked)) return;
  }
  FlushPending();
}

std::vector<std::string> DownloadAhead::ReadAheadLines() {
  if (run_.ManifestOpen()) {
    size_t asked;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      asked = shared_->jobs.size();
    }
    // The first pack ranges may begin while the rest of the manifest comes for the check: they
    // are received in memory and write nothing, and on a distant server the ranges' connection
    // is then under way with the manifest. At most EARLY_BYTES of them, the waste when the check
    // refuses the run; the lines are judged in order, up to the first that is no piece of a pack.
    bool asking = true;
    uint64_t early = 0;
    const auto askInMemory = [&](Line& line) {
      if (!asking || line.judged || asked >= LOOKAHEAD_DOWNLOADS) return;
      const std::optional<ManifestEntry> entry =
          line.end || line.failure ? std::nullopt : ParseManifestEntry(line.text.c_str());
      if (!entry || !entry->pack || !entry->object || entry->compressedSize > SMALL_DOWNLOAD ||
          early + static_cast<uint32_t>(entry->compressedSize) > EARLY_BYTES) {
        asking = false;
        return;
      }
      early += static_cast<uint32_t>(entry->compressedSize);
      line.judged = true;
      asking = Ask(line, asked);
    };
    for (Line& line : lines_) askInMemory(line);
    while (!readStopped_ && lines_.size() < LOOKAHEAD_LINES && ReadOneAhead())
      askInMemory(lines_.back());
    FlushPending();
  }
  std::vector<std::string> texts;
  for (const Line& line : lines_) {
    if (!line.end && !line.failure) texts.push_back(line.text);
  }
  return texts;
}

bool DownloadAhead::ReadOneAhead() {
  char buffer[LINE_BUFFER];
  Line line;
  line.seq = nextSeq_++;
  try {
    if (run_.ReadManifestLine(buffer, LINE_BUFFER) == nullptr) {
      line.end = true;
    } else {
      line.text = buffer;
    }
  } catch (const CInternetException& e) {
    line.failure = e;
  }
  readStopped_ = line.end || line.failure.has_value();
  lines_.push_back(std::move(line));
  if (readStopped_) return false;
  // The run ends with the new patcher: nothing after it is read or asked for. Only its own line
  // is looked at here, the others when they are asked for.
  const std::optional<ManifestEntry> entry = ParseManifestEntry(lines_.back().text.c_str());
  if (!entry || !EqualIgnoringAsciiCase(entry->name, "patch.exx")) return true;
  // Its name is noted when it is judged, in its turn among the others.
  NameSpellings alone;
  const std::optional<EntryCheck> check =
      CheckEntry(lines_.back().text.c_str(), run_.FileUrlFormat(), run_.Signed(), alone);
  if (check && check->installable && check->needsUpdate && check->newPatcher) readStopped_ = true;
  return true;
}

bool DownloadAhead::Ask(const Line& line, size_t& asked) {
  if (line.end || line.failure) return true;
  const std::optional<EntryCheck> check =
      CheckEntry(line.text.c_str(), run_.FileUrlFormat(), run_.Signed(), spellings_);
  if (!check || !check->installable || !check->needsUpdate) return true;
  // A file installed a moment ago (listed again, or read again after a reopen) is judged by the
  // worker once it has its name; the file it replaces would make it look out of date.
  if (run_.InstalledInBackground(check->comparedPath)) return true;
  const ManifestEntry& entry = check->entry;
  // An entry with deltas is likely patched from a small delta, not downloaded whole.
  if (entry.compressedSize <= 0 || !entry.deltas.empty()) return true;
  Shared::Job job;
  job.object = check->downloadObject;
  job.compressedSize = entry.compressedSize;
  job.fileSize = entry.fileSize;
  job.compression = entry.compression;
  if (shared_->sources && entry.hash) job.anyServer = entry;
  bool rangesWork;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    rangesWork = shared_->AnyRanges();
  }
  // Only a piece that can be checked is taken from a pack.
  if (rangesWork && entry.pack && entry.object &&
      entry.pack->length == static_cast<uint32_t>(entry.compressedSize) &&
      entry.compressedSize <= SMALL_DOWNLOAD) {
    job.pack = entry.pack;
    job.packObject = PackObject(run_.FileUrlFormat(), entry.pack->pack);
    job.objectHash = *entry.object;
  }
  if (entry.compressedSize > SMALL_DOWNLOAD) {
    job.toDisk = true;
    job.name = entry.name;
    job.tempPath = EntryTempPath(check->fileUrl.c_str(), entry.name.c_str());
    if (job.tempPath.empty()) return true;
  }
  if (job.pack) {
    if (!pending_->jobs.empty()) {
      const PackPlace& first = *pending_->jobs.front().second.pack;
      const PackPlace& last = *pending_->jobs.back().second.pack;
      const uint64_t end = last.offset + last.length;
      const bool joins = job.pack->pack == first.pack && job.pack->offset >= end &&
                         job.pack->offset - end <= RANGE_GAP &&
                         job.pack->offset + job.pack->length - first.offset <= RANGE_BYTES;
      if (!joins && !FlushPending()) return false;
    }
    pending_->jobs.emplace_back(line.seq, std::move(job));
    ++asked;
    const PackPlace& first = *pending_->jobs.front().second.pack;
    const PackPlace& last = *pending_->jobs.back().second.pack;
    return last.offset + last.length - first.offset < pending_->flushAt || FlushPending();
  }
  if (!FlushPending()) return false;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->stop) return false;
  if (job.toDisk && !shared_->bulkStarted) {
    shared_->bulkStarted = true;
    StartThread(shared_, true);
  }
  shared_->jobs.emplace(line.seq, std::move(job));
  ++asked;
  shared_->changed.notify_all();
  return true;
}

bool DownloadAhead::FlushPending() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->stop) {
    pending_->jobs.clear();
    return false;
  }
  if (!pending_->jobs.empty())
    pending_->flushAt = std::min<uint64_t>(2 * pending_->flushAt, RANGE_BYTES);
  for (auto& [seq, job] : pending_->jobs) shared_->jobs.emplace(seq, std::move(job));
  pending_->jobs.clear();
  shared_->changed.notify_all();
  return true;
}

std::optional<DownloadAhead::Received> DownloadAhead::Take(
    const std::string& object, int32_t compressedSize, uint32_t fileSize, int32_t compression,
    const std::function<void(uint64_t)>& progress) {
  FlushPending();
  std::unique_lock<std::mutex> lock(shared_->mutex);
  auto& jobs = shared_->jobs;
  // Entries the worker has passed keep nothing; a download to Temp/ under way stops on its own.
  for (auto it = jobs.begin(); it != jobs.end() && it->first < currentSeq_;) {
    const Shared::Job& passed = it->second;
    shared_->Release(passed);
    if (passed.state == Shared::State::DONE && passed.toDisk) {
      RemoveFile(passed.tempPath);
      RemoveFile(passed.tempPath + RESUME_SUFFIX);
    }
    it = jobs.erase(it);
  }
  shared_->changed.notify_all();
  std::optional<Received> received;
  const auto found = jobs.find(currentSeq_);
  if (found != jobs.end()) {
    Shared::Job& job = found->second;
    const bool same = job.object == object && job.compressedSize == compressedSize &&
                      job.fileSize == fileSize && job.compression == compression;
    if (job.state == Shared::State::RUNNING) {
      shared_->workerWaitsFor = currentSeq_;
      shared_->changed.notify_all();
      uint64_t told = 0;
      for (;;) {
        shared_->changed.wait(
            lock, [&] { return job.state != Shared::State::RUNNING || job.received != told; });
        if (job.state != Shared::State::RUNNING) break;
        told = job.received;
        if (same && job.toDisk) {
          lock.unlock();
          progress(told);
          lock.lock();
        }
      }
      shared_->workerWaitsFor.reset();
    }
    shared_->Release(job);
    if (same && job.state == Shared::State::DONE) {
      received.emplace();
      received->onDisk = job.toDisk;
      received->size = job.toDisk ? job.received : job.body.size();
      received->body = std::move(job.body);
      received->server = job.server;
    }
    jobs.erase(found);
  }
  // The worker writes the entry's file in Temp/ itself: not while the large lane still does.
  if (!received) {
    shared_->changed.wait(lock, [&] { return shared_->bulkObject != object; });
  }
  shared_->changed.notify_all();
  return received;
}
