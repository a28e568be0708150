#include <cstdio>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "app/patch_context.h"
#include "patch/manifest_entry.h"
#include "patch/signed_fetch.h"
#include "platform/files/file_ops.h"
#include "platform/files/manifest_path.h"
#include "platform/message/message_box.h"
#include "res/string_table.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;
// The machine the client is made for has two cores or more; the worker mostly waits meanwhile.
constexpr unsigned HASH_THREADS = 2;

bool IsSuccessStatus(unsigned status) { return status >= 200 && status < 300; }

}  // namespace

int CPatchContext::OpenManifest() {
  // Objects of an earlier call are not used again: release them before replacing them.
  CloseManifest();

  try {
    internetSession =
        new CInternetSession(CInternetSession::DEFAULT_AGENT, internetTimeouts, caFile);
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

  std::string sidecar;
  if (Signed()) {
    // Fetched first: an unreachable server fails here, and the unsent manifest request makes the
    // first entry read fail and reopen, as without signatures.
    Refusal refusal = Refusal::NONE;
    try {
      std::unique_ptr<CHttpFile> request(
          httpConnection->OpenRequest("GET", (url.object + ".sig").c_str(), INTERNET_FLAG_RELOAD));
      request->SendRequest();
      std::optional<std::string> text = ReadSidecar(*request, refusal);
      request->Close();
      if (text) sidecar = std::move(*text);
    } catch (const CInternetException& e) {
      ReportInternetException(e);
      return 0;
    }
    if (refusal != Refusal::NONE) return RefuseManifest(refusal);
  }

  try {
    manifestFile->SendRequest();
  } catch (const CInternetException& e) {
    // The request stays as it is: the first entry read fails on it and reopens once.
    ReportInternetException(e);
    return 0;
  }

  // An error page is not a manifest: say what the server answered and read nothing from it.
  if (!IsSuccessStatus(manifestFile->QueryStatusCode())) {
    char summary[256];
    LoadString(IDS_MANIFEST_REFUSED, summary, sizeof summary);
    const std::string text = std::string(summary) + "\n" + manifestFile->StatusLine();
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONERROR);
    manifestFile->Close();
    delete manifestFile;
    manifestFile = nullptr;
    return 0;
  }

  if (ReadsWholeManifest()) {
    std::optional<std::string> body;
    try {
      body = ReadWholeBody(*manifestFile, MAX_MANIFEST_SIZE);
    } catch (const CInternetException& e) {
      // No copy: the first entry read reopens, which is a fresh fetch and check.
      ReportInternetException(e);
      return 0;
    }
    if (!body) return RefuseManifest(Refusal::TOO_LARGE);
    if (Signed()) {
      const Refusal refusal =
          AcceptSigned(sidecar, *body, trustedKeys, UrlFileName(manifestUrl), manifestUrl);
      if (refusal != Refusal::NONE) return RefuseManifest(refusal);
    }
    manifestCopy = std::make_unique<MemoryLines>(std::move(*body));
    if (verifyContent) StartContentHashes();
    char line[LINE_BUFFER];
    manifestCopy->ReadString(line, LINE_BUFFER);
    manifestCopy->ReadString(line, LINE_BUFFER);
    line[0] = '\0';
    manifestCopy->ReadString(line, LINE_BUFFER);
    if (const auto count = ParseManifestCount(line)) totalEntries = *count;
    return 1;
  }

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

int CPatchContext::RefuseManifest(Refusal reason) {
  ShowRefusal(UrlFileName(manifestUrl), reason);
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
  MemoryLines lines(manifestCopy->Data());
  char line[LINE_BUFFER];
  for (int header = 0; header < 3; ++header) lines.ReadString(line, LINE_BUFFER);
  while (lines.ReadString(line, LINE_BUFFER) != nullptr) {
    const std::optional<ManifestEntry> entry = ParseManifestEntry(line);
    if (!entry || !entry->hash) continue;
    const std::optional<std::string> path = ManifestNameToPath(entry->name);
    if (!path) continue;
    if (++seen[*path] > 1) continue;
    const std::optional<LocalFileInfo> local = GetFileInfo(*path);
    if (local && !local->isDirectory && local->size == entry->fileSize) paths.push_back(*path);
  }
  std::erase_if(paths, [&](const std::string& path) { return seen[path] > 1; });
  contentHashes = std::make_unique<ContentHashes>(std::move(paths), HASH_THREADS);
}

void CPatchContext::CloseManifest() {
  contentHashes.reset();
  manifestCopy.reset();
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
  if (!ReadsWholeManifest()) return manifestFile->ReadString(buffer, n);
  // Entries come only from the copy that was fetched whole (and checked).
  if (!manifestCopy) throw CInternetException(0, "the update list was not received whole");
  return manifestCopy->ReadString(buffer, n);
}
