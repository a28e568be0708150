#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/patch_context.h"
#include "patch/manifest_entry.h"
#include "patch/manifest_source.h"
#include "patch/transfer_plan.h"
#include "platform/files/file_ops.h"
#include "platform/files/manifest_path.h"
#include "platform/message/message_box.h"
#include "res/string_table.h"
#include "trust/verified_fetch.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;
// The machine the client is made for has two cores or more; the worker mostly waits meanwhile.
constexpr unsigned HASH_THREADS = 2;

// An error page is not a manifest: says what the server answered and releases the request.
bool ManifestAnswered(CPatchContext& context) {
  if (AnswerSucceeded(*context.manifestFile)) return true;
  char summary[256];
  LoadStringText(IDS_MANIFEST_REFUSED, summary, sizeof summary);
  const std::string text = std::string(summary) + "\n" + context.manifestFile->StatusLine();
  AfxMessageBox(text.c_str(), BOX_OK | BOX_ICON_ERROR);
  context.manifestFile->Close();
  delete context.manifestFile;
  context.manifestFile = nullptr;
  return false;
}

// The manifest fetched whole: its sidecar on the manifest's connection, then the manifest's own
// request. A request that could not be sent stays as it is: the first entry read fails on it and
// reopens, which is a fresh fetch and check.
class ManifestRequests : public SignedSource {
 public:
  ManifestRequests(CPatchContext& context, std::string object)
      : context_(context), object_(std::move(object)) {}
  ~ManifestRequests() override { CloseSidecar(); }

  CHttpFile* SendSidecarRequest() override {
    // Fetched first: an unreachable server fails here, and the unsent manifest request makes
    // the first entry read fail and reopen, as without signatures.
    sidecar_.reset(context_.httpConnection->OpenRequest("GET", (object_ + SIDECAR_SUFFIX).c_str(),
                                                        INTERNET_FLAG_RELOAD));
    sidecar_->SendRequest();
    return sidecar_.get();
  }

  CHttpFile* SendFileRequest() override {
    CloseSidecar();
    context_.manifestFile->SendRequest();
    return ManifestAnswered(context_) ? context_.manifestFile : nullptr;
  }

 private:
  void CloseSidecar() {
    if (sidecar_) sidecar_->Close();
    sidecar_.reset();
  }

  CPatchContext& context_;
  const std::string object_;
  std::unique_ptr<CHttpFile> sidecar_;
};

}  // namespace

int CPatchContext::OpenManifest() {
  // Objects of an earlier call are not used again: release them before replacing them.
  CloseManifest();

  try {
    internetSession = new CInternetSession(CInternetSession::DEFAULT_AGENT,
                                           options.internetTimeouts, options.caFile);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    return 0;
  }

  ParsedUrl url;
  try {
    AfxParseURL(manifestUrl, url);
    httpConnection = internetSession->GetHttpConnection(url.server.c_str(), url.port,
                                                        url.service == INTERNET_SERVICE_HTTPS);
    manifestFile = httpConnection->OpenRequest("GET", url.object.c_str(), INTERNET_FLAG_RELOAD);
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    delete httpConnection;
    httpConnection = nullptr;
    return 0;
  }

  if (options.ReadsWholeManifest()) {
    ManifestRequests source(*this, url.object);
    VerifiedFile fetched =
        FetchVerified(source, manifestUrl, MAX_MANIFEST_SIZE, options.trustedKeys, options.gameId);
    if (fetched.outcome == VerifiedFile::Outcome::REFUSED) return RefuseManifest();
    if (fetched.outcome != VerifiedFile::Outcome::RECEIVED) return 0;
    manifestSource->copy = std::make_unique<MemoryLines>(std::move(fetched.body));
    if (options.verifyContent) StartContentHashes();
    char line[LINE_BUFFER];
    manifestSource->copy->ReadString(line, LINE_BUFFER);
    manifestSource->copy->ReadString(line, LINE_BUFFER);
    line[0] = '\0';
    manifestSource->copy->ReadString(line, LINE_BUFFER);
    if (const auto count = ParseManifestCount(line)) totalEntries = *count;
    // `--verify` learns what differs only from the hashes, as the step comes to each entry.
    if (!options.verifyContent) {
      PlanWholeManifest(manifestSource->copy->Data(), fileUrlFormat, options.Signed(), transfer);
    }
    return 1;
  }

  try {
    manifestFile->SendRequest();
  } catch (const CInternetException& e) {
    // The request stays as it is: the first entry read fails on it and reopens once.
    ReportInternetException(e);
    return 0;
  }
  if (!ManifestAnswered(*this)) return 0;

  try {
    // The first two lines (a title and a version) are read past: nothing uses them.
    char line[LINE_BUFFER];
    manifestFile->ReadString(line, LINE_BUFFER);
    line[0] = '\0';
    manifestFile->ReadString(line, LINE_BUFFER);
    line[0] = '\0';
    manifestFile->ReadString(line, LINE_BUFFER);
    if (const auto count = ParseManifestCount(line)) totalEntries = *count;
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    return 0;
  }
  return 1;
}

int CPatchContext::RefuseManifest() {
  // Nothing of it is read, and the step ends the run instead of fetching the same again.
  if (manifestFile != nullptr) {
    manifestFile->Close();
    delete manifestFile;
    manifestFile = nullptr;
  }
  return 0;
}

void CPatchContext::StartContentHashes() {
  // Files whose size already differs need no hash; a name listed twice is hashed when its
  // entry comes (the first may have replaced it).
  std::vector<std::string> paths;
  std::unordered_map<std::string, int> seen;
  // Another spelling of a name is never installed, nor compared: its file (the first
  // spelling's, on a Windows folder) is not hashed under a second name.
  NameSpellings spellings;
  MemoryLines lines(manifestSource->copy->Data());
  char line[LINE_BUFFER];
  for (int header = 0; header < 3; ++header) lines.ReadString(line, LINE_BUFFER);
  while (lines.ReadString(line, LINE_BUFFER) != nullptr) {
    const std::optional<ManifestEntry> entry = ParseManifestEntry(line);
    if (!entry || !entry->hash) continue;
    const std::optional<std::string> path = ManifestNameToPath(entry->name);
    if (!path || !spellings.Admits(*path)) continue;
    if (++seen[*path] > 1) continue;
    const std::optional<LocalFileInfo> local = GetFileInfo(*path);
    if (local && !local->isDirectory && local->size == entry->fileSize) paths.push_back(*path);
  }
  std::erase_if(paths, [&](const std::string& path) { return seen[path] > 1; });
  manifestSource->contentHashes = std::make_unique<ContentHashes>(std::move(paths), HASH_THREADS);
}

void CPatchContext::CloseManifest() {
  manifestSource->contentHashes.reset();
  manifestSource->copy.reset();
  manifestSource->spellings.Clear();
  if (manifestFile != nullptr) {
    manifestFile->Close();
    delete manifestFile;
    manifestFile = nullptr;
  }
  if (httpConnection != nullptr) {
    httpConnection->Close();
    delete httpConnection;
    httpConnection = nullptr;
  }
  if (internetSession != nullptr) {
    internetSession->Close();
    delete internetSession;
    internetSession = nullptr;
  }
}

char* CPatchContext::ReadManifestLine(char* buffer, unsigned n) {
  if (!options.ReadsWholeManifest()) return manifestFile->ReadString(buffer, n);
  // Entries come only from the copy that was fetched whole (and checked).
  if (!manifestSource->copy) throw CInternetException(0, "the update list was not received whole");
  return manifestSource->copy->ReadString(buffer, n);
}
