#include "lists/list_fetch.h"

#include "app/patch_context.h"

ListRequest::~ListRequest() {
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
