/*
 * Chooses which update server a download is asked of and takes it from one to the next until it is
 * delivered. AskSources gets a server from NextUntried, runs the attempt and reports the result
 * through Served or Failed, and those marks change the Order that later downloads see. The mutex
 * guards the failure marks and the last server that delivered. The list of formats is fixed after
 * construction and read without the lock, while Connection fills its tables without locking and so
 * must stay with one thread.
 */
#include "patch/object_sources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/state_codes.h"
#include "lists/update_server_entry.h"
#include "patch/download_names.h"
#include "platform/process/clock.h"

namespace {

std::string BaseUrl(const std::string& format) { return FormatFileUrl(format.c_str(), ""); }

// A base URL as standard error may show it: without a user name or password in it.
std::string Shown(const std::string& format) {
  std::string url = BaseUrl(format);
  const size_t scheme = url.find("://");
  const size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  // An '@' after the first slash belongs to the path and is left alone. "u:p@host/x" after the
  // scheme becomes "host/x"; with no slash `path` is npos, which is above any position.
  if (scheme != std::string::npos && at != std::string::npos && at < path) {
    url.erase(scheme + 3, at + 1 - (scheme + 3));
  }
  return url;
}

}  // namespace

ObjectSources::ObjectSources(const char (*serverLines)[255], size_t lineCount,
                             const char* chosenFormat, Clock& clock, InternetTimeouts timeouts,
                             std::string caFile)
    : clock_(clock), timeouts_(timeouts), caFile_(std::move(caFile)) {
  // Goes in first so that index 0 means the chosen server everywhere; a list line with the same
  // base URL is then skipped as a duplicate.
  formats_.push_back(chosenFormat);
  for (size_t i = 0; i < lineCount; ++i) {
    UpdateServerEntry server;
    SplitUpdateServerLine(serverLines[i], server);
    if (server.name[0] == '\0') break;
    // A line without a URL would make its downloads' paths relative to nothing.
    if (server.url[0] == '\0') continue;
    const std::string format = std::string(server.url) + "%s";
    if (std::find(formats_.begin(), formats_.end(), format) == formats_.end()) {
      formats_.push_back(format);
    }
  }
  // These four vectors run parallel to formats_, one element per server, so formats_ must not grow
  // after this point.
  failing_.assign(formats_.size(), false);
  failedAt_.assign(formats_.size(), 0);
  sessions_.resize(formats_.size());
  connections_.resize(formats_.size());
}

ObjectSources::~ObjectSources() {
  for (auto& connection : connections_) connection.reset();
}

ParsedUrl ObjectSources::ServerUrl(size_t at) const {
  ParsedUrl url;
  AfxParseURL(BaseUrl(formats_[at]).c_str(), url);
  return url;
}

std::string ObjectSources::RequestPath(size_t at, const ManifestEntry& entry) const {
  return EntryDownloadObject(formats_[at].c_str(), entry);
}

std::vector<size_t> ObjectSources::Order() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t now = clock_.TickCount();
  std::vector<size_t> first;
  std::vector<size_t> last;
  for (size_t i = 0; i < formats_.size(); ++i) {
    // Unsigned subtraction stays right when the tick count wraps: failed at 4294967290 and now 10
    // gives 16 ms. The separate flag is needed because 0 is also a valid tick.
    const bool lately = failing_[i] && now - failedAt_[i] < ASKED_LAST_MS;
    (lately ? last : first).push_back(i);
  }
  // Sorted by age of the failure: at 50000, a failure at 30000 (age 20000) comes before one at
  // 45000 (age 5000).
  std::stable_sort(last.begin(), last.end(),
                   [&](size_t a, size_t b) { return now - failedAt_[a] > now - failedAt_[b]; });
  first.insert(first.end(), last.begin(), last.end());
  return first;
}

size_t ObjectSources::NextUntried(const std::vector<size_t>& tried) {
  // The order is worked out anew on each call, so failures noted by other threads meanwhile count.
  // Order takes the mutex itself; do not call this with it held.
  for (size_t at : Order()) {
    if (std::find(tried.begin(), tried.end(), at) == tried.end()) return at;
  }
  return Count();
}

void ObjectSources::Failed(size_t at) {
  std::lock_guard<std::mutex> lock(mutex_);
  failing_[at] = true;
  failedAt_[at] = clock_.TickCount();
}

void ObjectSources::Served(size_t at) {
  std::lock_guard<std::mutex> lock(mutex_);
  failing_[at] = false;
  // lastServed_ starts at 0, so nothing is printed until a server other than the chosen one
  // delivers.
  if (at == lastServed_) return;
  // The player sees nothing of it; whoever looks into a run that was slow or odd learns here.
  if (failing_[lastServed_]) {
    std::fprintf(stderr, "patch: downloads now from %s (%s failed)\n", Shown(formats_[at]).c_str(),
                 Shown(formats_[lastServed_]).c_str());
  } else {
    std::fprintf(stderr, "patch: downloads now from %s\n", Shown(formats_[at]).c_str());
  }
  lastServed_ = at;
}

CHttpConnection* ObjectSources::Connection(size_t at) {
  if (at == 0 || at >= Count()) return nullptr;
  if (!connections_[at]) {
    const ParsedUrl url = ServerUrl(at);
    try {
      if (!sessions_[at]) {
        sessions_[at] =
            std::make_unique<CInternetSession>(CInternetSession::DEFAULT_AGENT, timeouts_, caFile_);
      }
      connections_[at].reset(sessions_[at]->GetHttpConnection(
          url.server.c_str(), url.port, url.service == INTERNET_SERVICE_HTTPS));
    } catch (const CInternetException&) {
      // The slot stays empty, so the next call tries again; a session already made is kept for it.
      return nullptr;
    }
  }
  return connections_[at].get();
}

int AskSources(ObjectSources* sources, const ManifestEntry& entry, std::atomic<int32_t>& state,
               const std::function<bool()>& refused,
               const std::function<int(ObjectSource*)>& attempt) {
  // Bytes from a mirror are taken only where their hash can be checked before they are used.
  if (sources == nullptr || sources->Count() < 2 || !entry.hash) return attempt(nullptr);
  std::vector<size_t> tried;
  int got = 0;
  for (size_t at = sources->NextUntried(tried); at < sources->Count();
       at = sources->NextUntried(tried)) {
    tried.push_back(at);
    // Remembered so that a failure state set by this attempt can be undone if another server
    // remains.
    const int32_t before = state.load();
    ObjectSource source;
    if (at != 0) source = {sources->Connection(at), sources->RequestPath(at, entry), {}};
    // For server 0 a null connection is normal and means the manifest's own. For another server it
    // means none could be made, which counts as a failed attempt without calling `attempt`.
    got = at == 0 || source.connection != nullptr ? attempt(&source) : 0;
    // Credit or blame goes to the server the bytes came from, while `tried` records the one that
    // was asked.
    const size_t by = source.aheadFrom.value_or(at);
    if (got == 1) {
      sources->Served(by);
      return 1;
    }
    // Tested before Failed, so a disk that refuses the write does not push a working server back
    // in the order.
    if (refused()) return got;
    sources->Failed(by);
    // Another server may still have it: a break here is no reason to hold off later entries.
    if (tried.size() < sources->Count() && before != STATE_DOWNLOAD_FAILED) {
      int32_t broke = STATE_DOWNLOAD_FAILED;
      // Swaps only if the state is still STATE_DOWNLOAD_FAILED; any other value set in the
      // meantime is kept.
      state.compare_exchange_strong(broke, before);
    }
  }
  return got;
}
