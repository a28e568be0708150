#include <cstdio>
#include <memory>
#include <new>

#include "app/patch_context.h"
#include "patch/manifest_entry.h"
#include "platform/message/message_box.h"
#include "res/string_table.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;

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

  try {
    ParsedUrl url;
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

void CPatchContext::CloseManifest() {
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
