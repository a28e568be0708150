/*
 * Turns a failed curl transfer into a CInternetException, and that exception into the message a
 * player sees. CurlFailure reduces curl's result codes to the error codes of internet.h and keeps
 * the technical detail as text. GetErrorMessage later uses the code to pick a summary from the
 * string table and puts it above that text, so the exception itself carries no translated wording.
 */
#include <string>
#include <utility>

#include "platform/inet/internet.h"
#include "platform/inet/internet_impl.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"

CInternetException::CInternetException(uint32_t errorCode, std::string text)
    : errorCode_(errorCode), text_(std::move(text)) {}

namespace {

// A code without a case of its own, ERROR_INTERNET_INTERNAL_ERROR among them, gets the general
// summary.
StringId SummaryOf(uint32_t errorCode) {
  switch (errorCode) {
    case ERROR_INTERNET_TIMEOUT:
      return IDS_NET_TIMEOUT;
    case ERROR_INTERNET_INVALID_URL:
      return IDS_NET_INVALID_URL;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return IDS_NET_NAME_NOT_RESOLVED;
    case ERROR_INTERNET_CANNOT_CONNECT:
      return IDS_NET_CANNOT_CONNECT;
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return IDS_NET_CONNECTION_ABORTED;
    case ERROR_INTERNET_CONNECTION_RESET:
      return IDS_NET_CONNECTION_RESET;
    case ERROR_INTERNET_SECURITY_FAILURE:
      return IDS_NET_SECURITY_FAILURE;
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return IDS_NET_INVALID_RESPONSE;
    case ERROR_HTTP_REDIRECT_FAILED:
      return IDS_NET_REDIRECT_FAILED;
    default:
      return IDS_NET_FAILED;
  }
}

}  // namespace

bool CInternetException::GetErrorMessage(char* buffer, unsigned size) const {
  // With no room even for the terminator, nothing is written.
  if (buffer == nullptr || size == 0) return false;
  if (text_.empty()) {
    buffer[0] = '\0';
    return false;
  }
  // What the player reads first is in the player's language; the technical text stays below it
  // for whoever has to find the fault.
  char summary[256];
  // The summary goes in front, so a short buffer loses the end of the technical text first.
  LoadStringText(SummaryOf(errorCode_), summary, sizeof summary);
  // The text may quote a request's path, which can hold GBK: never cut a character in two.
  return CopyGbkTruncated(buffer, size, std::string(summary) + "\n" + text_) > 0;
}

void ReportInternetException(const CInternetException& e) {
  char text[1024];
  if (e.GetErrorMessage(text, sizeof text)) AfxMessageBox(text, BOX_OK | BOX_ICON_ERROR);
}

namespace {

uint32_t Classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    // curl reports this when a body ends short of its announced length, so it counts as a broken
    // connection, not a bad answer.
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    // A certificate authority file that cannot be loaded lands here too, although the cause is
    // local.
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
      return ERROR_INTERNET_SECURITY_FAILURE;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

}  // namespace

// For example, CURLE_COULDNT_CONNECT with `where` "host:80" and no detail gives code 12029 and the
// text "host:80: " followed by curl's general description.
CInternetException CurlFailure(CURLcode code, const std::string& where, const char* detail) {
  std::string text = where.empty() ? std::string() : where + ": ";
  // curl may leave its error buffer empty, so an empty detail is treated like a null one.
  text += detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return CInternetException(Classify(code), std::move(text));
}
