#pragma once

#include <memory>

#include "platform/inet/internet.h"

class CPatchContext;

// A sent GET request for one of the lists, with its session and connection; closed and released
// request first, session last.
struct ListRequest {
  ~ListRequest();
  std::unique_ptr<CInternetSession> session;
  std::unique_ptr<CHttpConnection> connection;
  std::unique_ptr<CHttpFile> request;
};

// Opens a session with the context's time-outs, connects and sends a request for `url` with the
// reload flag. A failure is shown with the error-box convention and gives null.
std::unique_ptr<ListRequest> OpenListRequest(const CPatchContext& context, const char* url);
