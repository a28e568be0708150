/*
 * Opens HTTP requests for the lists and, for signed ones, returns the text only after its
 * signature has been accepted. FetchSignedList sends two requests through OpenListRequest, first
 * for the signature and then for the list. Network errors are reported where they are caught,
 * refusals at the end, and both give the caller an empty result.
 */
#include "lists/list_fetch.h"

#include "app/patch_context.h"
#include "patch/signed_fetch.h"

ListRequest::~ListRequest() {
  // Members may be null here: when opening fails part-way, only the steps already done have
  // something to close.
  if (request) request->Close();
  request.reset();
  if (connection) connection->Close();
  connection.reset();
  if (session) session->Close();
  session.reset();
}

std::unique_ptr<ListRequest> OpenListRequest(const CPatchContext& context, const char* url) {
  auto list = std::make_unique<ListRequest>();
  try {
    list->session = std::make_unique<CInternetSession>(CInternetSession::DEFAULT_AGENT,
                                                       context.internetTimeouts, context.caFile);
    ParsedUrl parsed;
    AfxParseURL(url, parsed);
    list->connection.reset(list->session->GetHttpConnection(
        parsed.server.c_str(), parsed.port, parsed.service == INTERNET_SERVICE_HTTPS));
    list->request.reset(
        list->connection->OpenRequest("GET", parsed.object.c_str(), INTERNET_FLAG_RELOAD));
    list->request->SendRequest();
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    return nullptr;
  }
  return list;
}

std::optional<std::string> FetchSignedList(const CPatchContext& context, const char* url) {
  const std::string fileName = UrlFileName(url);
  Refusal refusal = Refusal::NONE;
  std::optional<std::string> sidecar;
  std::optional<std::string> body;
  try {
    std::unique_ptr<ListRequest> signature = OpenListRequest(context, (std::string(url) + ".sig").c_str());
    if (!signature) return std::nullopt;
    sidecar = ReadSidecar(*signature->request, refusal);
    // Without a usable signature the list itself is never requested.
    if (sidecar) {
      std::unique_ptr<ListRequest> list = OpenListRequest(context, url);
      if (!list) return std::nullopt;
      body = ReadWholeBody(*list->request, MAX_LIST_SIZE);
      if (!body) refusal = Refusal::TOO_LARGE;
    }
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    return std::nullopt;
  }
  // Both dereferences rely on refusal being set whenever sidecar or body is empty, so ReadSidecar
  // must set it each time it returns nothing.
  if (refusal == Refusal::NONE) refusal = AcceptSigned(*sidecar, *body, context.trustedKeys, fileName, url);
  if (refusal != Refusal::NONE) {
    ShowRefusal(fileName, refusal);
    return std::nullopt;
  }
  return body;
}
