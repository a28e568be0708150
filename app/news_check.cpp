/*
 * Asks for the news page once, in a session of its own, and turns the outcome into yes or no.
 */
#include "app/news_check.h"

#include <memory>

#include "app/run_options.h"
#include "platform/inet/internet.h"

bool NewsPageAnswers(const RunOptions& options, const char* url) {
  try {
    CInternetSession session(CInternetSession::DEFAULT_AGENT, options.internetTimeouts,
                             options.caFile);
    ParsedUrl parsed;
    AfxParseURL(url, parsed);
    // Declared after the session, so the request and then the connection are released before it.
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(
        parsed.server.c_str(), parsed.port, parsed.service == INTERNET_SERVICE_HTTPS));
    std::unique_ptr<CHttpFile> request(
        connection->OpenRequest("GET", parsed.object.c_str(), INTERNET_FLAG_RELOAD));
    request->SendRequest();
    const bool answered = AnswerSucceeded(*request);
    request->Close();
    return answered;
  } catch (const CInternetException&) {
    // Other exceptions pass on to the caller.
    return false;
  }
}
