#include "patch/download_ahead.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/patch_context.h"
#include "patch/download_names.h"
#include "patch/entry_check.h"
#include "patch/rate_limiter.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;
constexpr unsigned BLOCK_SIZE = 0x8000;
// How far the worker reads ahead: enough lines to keep every connection busy behind a run of
// current entries, and not so many downloads asked for that they wait long for their turn.
constexpr size_t LOOKAHEAD_LINES = 1024;
constexpr size_t LOOKAHEAD_DOWNLOADS = 64;
constexpr unsigned FILE_FLAGS =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT;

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
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint64_t, Job> jobs;  // by manifest line, so in manifest order
  bool stop = false;
  bool cancelHeld = false;
  std::optional<uint64_t> workerWaitsFor;
  size_t heldBytes = 0;      // bodies that came whole and wait for the worker
  size_t reservedBytes = 0;  // room kept for the bodies under way
  unsigned connections;
  size_t memoryBudget;

  // Where the requests go, as the manifest's connection.
  ParsedUrl server;
  InternetTimeouts timeouts;
  std::string caFile;
  std::shared_ptr<RateLimiter> rateLimiter;

  // Whether the thread may go on with `seq`: not while a cancel is held, unless the worker
  // waits for that body or a later one (the entry in hand is always finished).
  bool MayRun(uint64_t seq) const {
    return !cancelHeld || (workerWaitsFor.has_value() && seq <= *workerWaitsFor);
  }
};

namespace {

using Shared = DownloadAhead::Shared;

struct Running {
  uint64_t seq;
  std::unique_ptr<CHttpFile> request;
};

// Receives one body whole; false when it failed, broke off, was no file or grew too long.
bool Receive(Shared& shared, uint64_t seq, CHttpFile& request, uint64_t limit, std::string& body) {
  request.SendRequest();
  const unsigned status = request.QueryStatusCode();
  if (status < 200 || status >= 300) return false;
  std::vector<char> block(BLOCK_SIZE);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.stop || shared.MayRun(seq); });
      if (shared.stop) return false;
    }
    const unsigned n = request.Read(block.data(), BLOCK_SIZE);
    if (n == 0) return true;
    if (body.size() + n > limit) return false;
    body.append(block.data(), n);
    shared.rateLimiter->Take(n);
  }
}

void Run(const std::shared_ptr<Shared>& shared) {
  std::unique_ptr<CInternetSession> session;
  std::unique_ptr<CHttpConnection> connection;
  std::deque<Running> running;
  for (;;) {
    std::vector<Running> starts;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      const auto startable = [&] {
        if (running.size() >= shared->connections) return false;
        for (const auto& [seq, job] : shared->jobs) {
          if (job.state == Shared::State::QUEUED) {
            return shared->heldBytes + shared->reservedBytes + job.compressedSize <=
                   shared->memoryBudget;
          }
        }
        return false;
      };
      shared->changed.wait(lock, [&] {
        if (shared->stop) return true;
        if (!running.empty()) return shared->MayRun(running.front().seq);
        return !shared->cancelHeld && startable();
      });
      if (shared->stop) return;
      // New requests wait while a cancel is held; the one the worker waits for goes on.
      for (auto& [seq, job] : shared->jobs) {
        if (shared->cancelHeld || running.size() + starts.size() >= shared->connections) break;
        if (job.state != Shared::State::QUEUED) continue;
        if (shared->heldBytes + shared->reservedBytes + job.compressedSize > shared->memoryBudget) {
          break;
        }
        job.state = Shared::State::RUNNING;
        shared->reservedBytes += job.compressedSize;
        starts.push_back({seq, nullptr});
      }
    }

    // Requests are begun, not awaited: their answers come while the first body is read.
    for (Running& start : starts) {
      std::string object;
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        object = shared->jobs.at(start.seq).object;
      }
      try {
        if (!connection) {
          session = std::make_unique<CInternetSession>(CInternetSession::DEFAULT_AGENT,
                                                       shared->timeouts, shared->caFile);
          connection.reset(session->GetHttpConnection(
              shared->server.server.c_str(), shared->server.port,
              shared->server.service == INTERNET_SERVICE_HTTPS));
        }
        start.request.reset(connection->OpenRequest("GET", object.c_str(), FILE_FLAGS));
        start.request->BeginRequest();
      } catch (const CInternetException&) {
        start.request.reset();  // failed at once: the worker fetches it
      }
      running.push_back(std::move(start));
    }
    if (running.empty()) continue;

    Running head = std::move(running.front());
    running.pop_front();
    uint64_t limit = 0;
    int32_t reserved = 0;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      const auto job = shared->jobs.find(head.seq);
      if (job != shared->jobs.end()) {
        limit = std::min<uint64_t>(DownloadLimit(job->second.compression, job->second.fileSize),
                                   2 * static_cast<uint64_t>(SMALL_DOWNLOAD));
      }
    }
    std::string body;
    bool whole = false;
    if (head.request && limit > 0) {
      try {
        whole = Receive(*shared, head.seq, *head.request, limit, body);
      } catch (const CInternetException&) {
        whole = false;
      }
    }
    if (head.request) head.request->Close();

    std::lock_guard<std::mutex> lock(shared->mutex);
    const auto job = shared->jobs.find(head.seq);
    // A job is gone when the worker passed its entry: the body is not kept.
    if (job != shared->jobs.end()) {
      reserved = job->second.compressedSize;
      job->second.state = whole ? Shared::State::DONE : Shared::State::FAILED;
      if (whole) {
        shared->heldBytes += body.size();
        job->second.body = std::move(body);
      }
    } else {
      reserved = 0;
    }
    shared->reservedBytes -= static_cast<size_t>(reserved);
    shared->changed.notify_all();
  }
}

}  // namespace

DownloadAhead::DownloadAhead(CPatchContext& context, unsigned connections, size_t memoryBudget)
    : context_(context), shared_(std::make_shared<Shared>()) {
  shared_->connections = connections;
  shared_->memoryBudget = memoryBudget;
  AfxParseURL(context.manifestUrl, shared_->server);
  shared_->timeouts = context.internetTimeouts;
  shared_->caFile = context.caFile;
  shared_->rateLimiter = context.rateLimiter;
  std::weak_ptr<Shared> weak = shared_;
  context.WatchCancel([weak](bool pending) {
    if (auto shared = weak.lock()) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->cancelHeld = pending;
      shared->changed.notify_all();
    }
  });
  shared_->cancelHeld = context.cancelPending.load();
  std::thread([shared = shared_] {
    try {
      Run(shared);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "downloads ahead: %s\n", e.what());
    }
    // Whatever was asked for and not received is left to the worker.
    std::lock_guard<std::mutex> lock(shared->mutex);
    for (auto& [seq, job] : shared->jobs) {
      if (job.state != Shared::State::DONE) job.state = Shared::State::FAILED;
    }
    shared->stop = true;
    shared->changed.notify_all();
  }).detach();
}

DownloadAhead::~DownloadAhead() {
  context_.WatchCancel(nullptr);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stop = true;
  shared_->jobs.clear();
  shared_->changed.notify_all();
}

char* DownloadAhead::NextLine(char* buffer, unsigned n) {
  if (lines_.empty()) {
    currentSeq_ = nextSeq_++;
    return context_.ReadManifestLine(buffer, n);
  }
  Line line = std::move(lines_.front());
  lines_.pop_front();
  currentSeq_ = line.seq;
  if (line.failure) throw *line.failure;
  if (line.end) return nullptr;
  const size_t size = std::min<size_t>(line.text.size(), n - 1);
  std::memcpy(buffer, line.text.data(), size);
  buffer[size] = '\0';
  return buffer;
}

void DownloadAhead::ManifestReopened() {
  lines_.clear();
  readStopped_ = false;
}

void DownloadAhead::LookAhead() {
  if (context_.manifestFile == nullptr) return;
  size_t asked;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    asked = shared_->jobs.size();
  }
  char buffer[LINE_BUFFER];
  while (!readStopped_ && lines_.size() < LOOKAHEAD_LINES && asked < LOOKAHEAD_DOWNLOADS) {
    Line line;
    line.seq = nextSeq_++;
    try {
      if (context_.ReadManifestLine(buffer, LINE_BUFFER) == nullptr) {
        line.end = true;
      } else {
        line.text = buffer;
      }
    } catch (const CInternetException& e) {
      line.failure = e;
    }
    readStopped_ = line.end || line.failure.has_value();
    lines_.push_back(line);
    if (readStopped_) return;

    const std::optional<EntryCheck> check = CheckEntry(buffer, context_.fileUrlFormat, context_.Signed());
    if (!check || !check->installable || !check->needsUpdate) continue;
    // The run ends with the new patcher: nothing after it is read or asked for.
    if (check->newPatcher) readStopped_ = true;
    const ManifestEntry& entry = check->entry;
    // An entry with deltas is likely patched from a small delta, not downloaded whole.
    if (entry.compressedSize <= 0 || entry.compressedSize > SMALL_DOWNLOAD ||
        !entry.deltas.empty()) {
      continue;
    }
    Shared::Job job;
    job.object = DownloadObject(check->fileUrl.c_str());
    job.compressedSize = entry.compressedSize;
    job.fileSize = entry.fileSize;
    job.compression = entry.compression;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->stop) return;
    shared_->jobs.emplace(line.seq, std::move(job));
    ++asked;
    shared_->changed.notify_all();
  }
}

std::optional<std::string> DownloadAhead::Take(const std::string& object, int32_t compressedSize,
                                               uint32_t fileSize, int32_t compression) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  auto& jobs = shared_->jobs;
  // Entries the worker has passed keep nothing.
  for (auto it = jobs.begin(); it != jobs.end() && it->first < currentSeq_;) {
    if (it->second.state == Shared::State::DONE) shared_->heldBytes -= it->second.body.size();
    it = jobs.erase(it);
  }
  const auto found = jobs.find(currentSeq_);
  if (found == jobs.end()) return std::nullopt;
  Shared::Job& job = found->second;
  const bool same = job.object == object && job.compressedSize == compressedSize &&
                    job.fileSize == fileSize && job.compression == compression;
  if (same && job.state == Shared::State::RUNNING) {
    shared_->workerWaitsFor = currentSeq_;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return job.state != Shared::State::RUNNING; });
    shared_->workerWaitsFor.reset();
  }
  std::optional<std::string> body;
  if (same && job.state == Shared::State::DONE) {
    shared_->heldBytes -= job.body.size();
    body = std::move(job.body);
  }
  jobs.erase(found);
  shared_->changed.notify_all();
  return body;
}
