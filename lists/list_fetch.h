#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/inet/internet.h"

struct RunOptions;

// A sent GET request for one of the lists, with its session and connection; closed and released
// request first, session last.
struct ListRequest {
  ~ListRequest();
  std::unique_ptr<CInternetSession> session;
  std::unique_ptr<CHttpConnection> connection;
  std::unique_ptr<CHttpFile> request;
};

// Opens a session with the run's time-outs and certificate authorities, connects and sends a
// request for `url` with the reload flag. A failure is shown with the error-box convention and
// gives null.
std::unique_ptr<ListRequest> OpenListRequest(const RunOptions& options, const char* url);

// With trusted keys: "<url>.sig", then the whole list at `url`, checked before a line of it is
// read. nullopt when either cannot be fetched (shown with the error-box convention) or the list
// is refused (shown with the reason).
std::optional<std::string> FetchSignedList(const RunOptions& options, const char* url);
