#pragma once

// HTTP access for the client: a session, a connection to one server, and requests on it, with
// the conventions the client relies on (GET, HTTP/1.0 unless a request says it is the client's own
// download, no cache, line and block reads that pull from the transfer on demand). Every failure
// raises CInternetException.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// Request flags.
constexpr unsigned INTERNET_FLAG_RELOAD = 0x80000000u;            // never from a cache
constexpr unsigned INTERNET_FLAG_EXISTING_CONNECT = 0x20000000u;  // reuse the connection
constexpr unsigned INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;  // a redirect is the answer
// The client's own download, not one of the requests whose form is fixed: HTTP/2 over TLS where
// the server offers it in ALPN, every such request of a connection object as a stream of one
// connection; HTTP/1.1 elsewhere.
constexpr unsigned INTERNET_FLAG_MULTIPLEX = 0x00000001u;

// Services a URL can name.
constexpr int INTERNET_SERVICE_UNKNOWN = 0;
constexpr int INTERNET_SERVICE_HTTP = 3;
constexpr int INTERNET_SERVICE_HTTPS = 4;

constexpr uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr uint16_t INTERNET_DEFAULT_HTTPS_PORT = 443;

// Error codes carried by CInternetException.
constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr uint32_t ERROR_INTERNET_SECURITY_FAILURE = 12175;
constexpr uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;

class CInternetException : public std::exception {
 public:
  CInternetException(uint32_t errorCode, std::string text);
  uint32_t ErrorCode() const { return errorCode_; }
  // Copies the message shown to the player into `buffer` of `size` bytes (cut, NUL-terminated,
  // GBK): the summary of the error's kind from the string table, a line feed, then the error
  // text (the technical detail). False, with an empty buffer, when there is no text.
  bool GetErrorMessage(char* buffer, unsigned size) const;
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  uint32_t errorCode_;
  std::string text_;
};

// The parts of a URL after browser-style canonicalisation: unsafe characters before any "?" or
// "#" percent-encoded, dot segments removed. `port` is 80 for http and 443 for https when the
// URL names none. False when the URL cannot be split (the fields are then left as they were).
struct ParsedUrl {
  int service = INTERNET_SERVICE_UNKNOWN;
  std::string server;
  std::string object;
  uint16_t port = 0;
};
bool AfxParseURL(const char* url, ParsedUrl& parsed);

struct InternetTimeouts {
  std::chrono::milliseconds connect{30000};  // to connect (and finish the TLS handshake)
  std::chrono::milliseconds stall{60000};    // with no byte received
  // Once the answer has begun, every `slowWindow` that the reader spends waiting must bring at
  // least `minimumRate` bytes a second (0: no minimum). A server that sends a byte now and then
  // never stalls, and would hold the player for as long as it liked. Only the reader's waits
  // count: a reader held back by the player's rate cap, or busy with what it read, lets the
  // bytes pile up in the request's buffer and waits for none of them.
  uint64_t minimumRate = 1024;
  std::chrono::milliseconds slowWindow{30000};
};

class CHttpConnection;
class CHttpFile;

class CInternetSession {
 public:
  static constexpr const char* DEFAULT_AGENT = "VELK - Patch Client";
  // `caFile` names a PEM file of the certificate authorities to trust in place of the system's
  // store (tests bring their own authority); empty: the system's store.
  explicit CInternetSession(const char* agent = DEFAULT_AGENT, InternetTimeouts timeouts = {},
                            std::string caFile = {});
  ~CInternetSession();
  CInternetSession(const CInternetSession&) = delete;
  CInternetSession& operator=(const CInternetSession&) = delete;

  // A connection to `server` and `port`, over TLS when `secure`. The caller owns the result
  // (it must be deleted before the session). Nothing is sent yet.
  CHttpConnection* GetHttpConnection(const char* server, uint16_t port, bool secure = false);
  void Close();

  struct Impl;
  Impl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

class CHttpConnection {
 public:
  ~CHttpConnection();
  CHttpConnection(const CHttpConnection&) = delete;
  CHttpConnection& operator=(const CHttpConnection&) = delete;

  // A GET request (the only verb the client uses) for `object` on this connection. The caller
  // owns the result. Several requests may be open at once and read in any order.
  CHttpFile* OpenRequest(const char* verb, const char* object, unsigned flags);
  void Close();

  struct Impl;

 private:
  friend class CInternetSession;
  explicit CHttpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class CHttpFile {
 public:
  ~CHttpFile();
  CHttpFile(const CHttpFile&) = delete;
  CHttpFile& operator=(const CHttpFile&) = delete;

  // Adds a header line ("Name: value") to the request; before it is sent.
  void AddRequestHeader(const std::string& line);
  // Starts the request without waiting for its answer, so that several requests are under way
  // at once. SendRequest then waits for the answer (and follows redirects when asked to).
  void BeginRequest();
  // Sends the request and waits for the answer's status line and headers.
  void SendRequest();
  // The final answer's status code (after redirects that were followed), 0 before it came.
  unsigned QueryStatusCode() const;
  // The final answer's status line, e.g. "HTTP/1.1 404 Not Found".
  std::string StatusLine() const;
  // The body length the final answer announced (Content-Length), or -1 when it named none. A
  // body without a length ends when the server closes the connection, so a connection that
  // breaks off early looks like the end of the body; with a length, a short body raises.
  int64_t QueryContentLength() const;
  // The value of the final answer's first header `name` (any case), empty when it has none.
  std::string QueryHeader(const std::string& name) const;
  // The HTTP version of the final answer: 10, 11 or 20; 0 before it came.
  unsigned QueryHttpVersion() const;

  // Reads one line of the body into `buffer` of `n` bytes: at most n - 1 body bytes, carriage
  // returns dropped, stops after a line feed (which is stored), always NUL-terminated. Returns
  // null only when the body ended before any byte was stored.
  char* ReadString(char* buffer, unsigned n);
  // Reads up to `n` body bytes; 0 at the end of the body.
  unsigned Read(void* buffer, unsigned n);
  // Whether the whole answer (or its failure) is in: reading it then waits for nothing. The
  // transfers of a connection move along while any of its requests is read.
  bool Received() const;
  // Lets up to `bytes` of the body wait for its reader (never less than the usual bound), for a
  // body the reader keeps whole anyway: its transfer goes on while the reader is busy with
  // another request of the connection. On HTTP/1.1 a paused transfer holds its TCP connection
  // still, and a reader that reads one body at a time would use one connection at a time.
  void HoldBody(size_t bytes);
  void Close();

  struct Impl;

 private:
  friend class CHttpConnection;
  explicit CHttpFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether an answer's status says that the request succeeded (2xx); the body of any other
// answer is not the thing asked for.
inline bool IsSuccessStatus(unsigned status) { return status >= 200 && status < 300; }
inline bool AnswerSucceeded(const CHttpFile& answer) {
  return IsSuccessStatus(answer.QueryStatusCode());
}

// The error-box convention: the exception's text fetched into a 1024-byte buffer and shown in a
// message box with the error icon and OK; nothing is shown when there is no text.
void ReportInternetException(const CInternetException& e);
