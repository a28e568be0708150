/*
 * Opens the HTTP requests for the lists and, for a signed list, fetches it together with its
 * sidecar as one checked text. OpenListRequest fills a ListRequest in the order session,
 * connection, request, and the destructor takes them down in reverse. FetchSignedList hands a
 * ListSource to FetchVerified, and both of that source's requests go through OpenListRequest.
 */
#include "lists/list_fetch.h"

#include <utility>

#include "app/run_options.h"
#include "trust/verified_fetch.h"

// Each object is closed before the one it was made from. The null checks let a request that failed
// half way be destroyed too.
ListRequest::~ListRequest() {
  if (request) request->Close();
  request.reset();
  if (connection) connection->Close();
  connection.reset();
  if (session) session->Close();
  session.reset();
}

std::unique_ptr<ListRequest> OpenListRequest(const RunOptions& options, const char* url) {
  auto list = std::make_unique<ListRequest>();
  try {
    list->session = std::make_unique<CInternetSession>(CInternetSession::DEFAULT_AGENT,
                                                       options.internetTimeouts, options.caFile);
    ParsedUrl parsed;
    AfxParseURL(url, parsed);
    list->connection.reset(list->session->GetHttpConnection(
        parsed.server.c_str(), parsed.port, parsed.service == INTERNET_SERVICE_HTTPS));
    list->request.reset(
        list->connection->OpenRequest("GET", parsed.object.c_str(), INTERNET_FLAG_RELOAD));
    list->request->SendRequest();
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    // Leaving here destroys `list`, which closes whatever had been opened before the throw.
    return nullptr;
  }
  return list;
}

namespace {

// The list and its sidecar, each on a session of its own as every list request is.
class ListSource : public SignedSource {
 public:
  ListSource(const RunOptions& options, std::string url)
      : options_(options), url_(std::move(url)) {}

  CHttpFile* SendSidecarRequest() override {
    return Send((url_ + SIDECAR_SUFFIX).c_str(), sidecar_);
  }
  CHttpFile* SendFileRequest() override { return Send(url_.c_str(), list_); }

 private:
  CHttpFile* Send(const char* url, std::unique_ptr<ListRequest>& held) {
    // Held in a member so that the raw pointer returned stays valid after this call.
    held = OpenListRequest(options_, url);
    return held ? held->request.get() : nullptr;
  }

  // A reference, so the options must outlive the source.
  const RunOptions& options_;
  const std::string url_;
  std::unique_ptr<ListRequest> sidecar_;
  std::unique_ptr<ListRequest> list_;
};

}  // namespace

std::optional<std::string> FetchSignedList(const RunOptions& options, const char* url) {
  ListSource source(options, url);
  VerifiedFile fetched =
      FetchVerified(source, url, MAX_LIST_SIZE, options.trustedKeys, options.gameId);
  if (fetched.outcome != VerifiedFile::Outcome::RECEIVED) return std::nullopt;
  return std::move(fetched.body);
}
