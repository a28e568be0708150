#include <string>
#include <utility>

#include "platform/inet/internet.h"
#include "platform/inet/internet_impl.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"

CInternetException::CInternetException(uint32_t errorCode, std::string text)
    : errorCode_(errorCode), text_(std::move(text)) {}

bool CInternetException::GetErrorMessage(char* buffer, unsigned size) const {
  if (buffer == nullptr || size == 0) return false;
  // The text may quote a request's path, which can hold GBK: never cut a character in two.
  return CopyGbkTruncated(buffer, size, text_) > 0;
}

void ReportInternetException(const CInternetException& e) {
  char text[1024];
  if (e.GetErrorMessage(text, sizeof text)) AfxMessageBox(text, MB_OK | MB_ICONERROR);
}

namespace {

struct Kind {
  uint32_t code;
  const char* summary;
};

Kind Classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name could not be resolved"};
    case CURLE_COULDNT_CONNECT:
      return {ERROR_INTERNET_CANNOT_CONNECT, "Cannot connect to the server"};
    case CURLE_OPERATION_TIMEDOUT:
      return {ERROR_INTERNET_TIMEOUT, "The operation timed out"};
    case CURLE_PARTIAL_FILE:
      return {ERROR_INTERNET_CONNECTION_ABORTED,
              "The connection ended before the whole answer came"};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset"};
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server returned an invalid answer"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return {ERROR_INTERNET_SECURITY_FAILURE, "A secure connection could not be established"};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {ERROR_INTERNET_INVALID_URL, "The URL is invalid"};
    case CURLE_TOO_MANY_REDIRECTS:
      return {ERROR_HTTP_REDIRECT_FAILED, "The redirect could not be followed"};
    default:
      return {ERROR_INTERNET_INTERNAL_ERROR, "The request failed"};
  }
}

}  // namespace

CInternetException CurlFailure(CURLcode code, const std::string& where, const char* detail) {
  const Kind kind = Classify(code);
  std::string text = kind.summary;
  if (!where.empty()) text += " (" + where + ")";
  text += ": ";
  text += detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return CInternetException(kind.code, std::move(text));
}
