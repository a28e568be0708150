#include <memory>
#include <string>
#include <utility>

#include "platform/inet/internet.h"
#include "platform/inet/internet_impl.h"

namespace {

// A host name, an IPv4 address or a bare IPv6 address, nothing that could change where the
// URL made from it leads ("/", "@", "#", spaces...).
bool IsPlainHost(const std::string& host) {
  const bool ipv6 = host.find(':') != std::string::npos;
  for (char c : host) {
    const bool hexDigit =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool allowed = ipv6 ? hexDigit || c == ':' || c == '.'
                              : hexDigit || letter || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return !host.empty();
}

void InitCurlOnce() {
  // curl_global_init must run once before any handle exists; a static is initialised once
  // even when two threads open their first sessions together.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             "The HTTP library could not be started");
  }
}

}  // namespace

CInternetSession::CInternetSession(const char* agent, InternetTimeouts timeouts, std::string caFile)
    : impl_(std::make_unique<Impl>()) {
  InitCurlOnce();
  impl_->settings = std::make_shared<const InternetSettings>(
      InternetSettings{agent != nullptr ? agent : "", timeouts, std::move(caFile)});
}

CInternetSession::~CInternetSession() = default;

CHttpConnection* CInternetSession::GetHttpConnection(const char* server, uint16_t port,
                                                     bool secure) {
  const std::string host = server != nullptr ? server : "";
  if (!IsPlainHost(host)) {
    throw CInternetException(ERROR_INTERNET_INVALID_URL,
                             "The URL is invalid: \"" + host + "\" is no server name");
  }
  auto impl = std::make_unique<CHttpConnection::Impl>();
  impl->settings = impl_->settings;
  impl->multi = std::make_shared<CurlMulti>();
  const bool ipv6 = host.find(':') != std::string::npos;
  impl->origin = std::string(secure ? "https://" : "http://") + (ipv6 ? "[" + host + "]" : host) +
                 ":" +
                 std::to_string(port != 0 ? port
                                : secure  ? INTERNET_DEFAULT_HTTPS_PORT
                                          : INTERNET_DEFAULT_HTTP_PORT);
  return new CHttpConnection(std::move(impl));
}

// Connections and requests keep what they need of the session, so there is nothing to end here.
void CInternetSession::Close() {}
