#pragma once

// The libcurl side of the HTTP classes, shared by their implementation files only.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/inet/internet.h"

// What a session hands down to its connections and their requests. Copied by reference so
// that a request still works when the session object has gone first.
struct InternetSettings {
  std::string agent;
  InternetTimeouts timeouts;
  std::string caFile;
};

struct CInternetSession::Impl {
  std::shared_ptr<const InternetSettings> settings;
};

// How many connections a multi handle keeps open for reuse. curl's own limit follows the number
// of transfers added at that moment; a fixed one keeps the connections of a burst of requests
// for the next burst, however few transfers run in between.
constexpr long KEPT_CONNECTIONS = 32;
// The most HTTP/2 streams of one connection at once, when the server allows that many (nginx's
// default); curl's own is 100.
constexpr long MAX_STREAMS = 128;

// One curl multi handle per connection object. Every request of the connection runs on it, so
// they share its cache of open connections (a kept-alive connection serves the next request),
// and driving it for one request moves the others along as far as their buffers allow.
class CurlMulti {
 public:
  CurlMulti();
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  CURLM* Handle() const { return multi_; }
  // Moves every transfer on as far as it goes without waiting and tells the finished ones.
  void Perform();
  // Sleeps until a transfer's socket is ready, curl has a timer due, or `timeout` passed.
  void Wait(std::chrono::milliseconds timeout);

  // Body buffers outlive their requests: a new buffer of a few hundred KiB is mapped afresh and
  // faulted in page by page, for every file of an update. An empty buffer with its capacity.
  std::string TakeBodyBuffer();
  void ReturnBodyBuffer(std::string&& buffer);

 private:
  CURLM* multi_;
  std::mutex spareMutex_;  // a request may end on another thread than the one that drove it
  std::vector<std::string> spareBuffers_;
};

struct CHttpConnection::Impl {
  std::shared_ptr<const InternetSettings> settings;
  std::shared_ptr<CurlMulti> multi;
  std::string origin;  // "http://host:port", the front of every request's URL
};

// One request and its transfer. The body arrives into a bounded buffer: when the buffer is full
// the transfer is paused, so the server is held back by the reader instead of piling up here.
struct CHttpFile::Impl {
  Impl(std::shared_ptr<const InternetSettings> settings, std::shared_ptr<CurlMulti> multi,
       std::string url, std::string verb, unsigned flags);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Starts the transfer without waiting for the answer; Send then waits for it.
  void Begin();
  void Send();
  // Waits until body bytes are buffered (true) or the body has ended (false); throws on failure.
  bool WaitForBody();
  const char* Buffered() const { return body.data() + bodyStart; }
  size_t BufferedSize() const { return body.size() - bodyStart; }
  void Consume(size_t count);
  void Close();
  // Called by CurlMulti when curl reports the transfer finished.
  void OnDone(CURLcode code);

  std::shared_ptr<const InternetSettings> settings;
  std::shared_ptr<CurlMulti> multi;
  std::string requestUrl;
  std::string verb;
  unsigned flags;

  // The transfer in progress; null before sending and after closing.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool inMulti = false;
  bool sent = false;
  bool begun = false;                     // started by BeginRequest, not yet waited for by Send
  std::vector<std::string> extraHeaders;  // whole lines, "Name: value"
  std::string where;                      // "host:port" the transfer goes to, for error texts
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // What a header block says. Redirects and interim answers each bring a block of their own;
  // the final answer's block is kept once its headers are complete.
  struct HeaderBlock {
    std::string statusLine;
    unsigned statusCode = 0;
    int64_t contentLength = -1;
    std::string location;
    unsigned httpVersion = 0;                                 // 10, 11 or 20
    std::vector<std::pair<std::string, std::string>> fields;  // every header, as sent
  };
  HeaderBlock pending;
  HeaderBlock answer;
  bool headersDone = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  // Why the last sending failed; reading the request raises it again.
  std::optional<CInternetException> sendFailure;

  std::string body;
  size_t bodyStart = 0;
  // How much of the body may wait for its reader before the transfer is paused. A manifest of a
  // few thousand lines fits whole, so the server need not hold its connection while files load.
  size_t bufferLimit = 256 * 1024;
  bool paused = false;
  bool connected = false;
  std::chrono::steady_clock::time_point lastActivity;
  // The minimum rate's account: the time the reader has waited on this answer (only while it
  // waits), and the answer's bytes (headers and body) as they stood at moments of that time.
  struct RateMark {
    std::chrono::steady_clock::duration waited;
    uint64_t received;
  };
  std::chrono::steady_clock::duration waited{};
  uint64_t received = 0;
  std::deque<RateMark> marks;  // empty until the answer's first byte

 private:
  void Start(const std::string& url);
  void Abort();
  template <typename Ready>
  void WaitUntil(Ready ready);
  [[noreturn]] void ThrowFailure() const;
  void ResumeIfRoom();
  void NoteArrival(size_t bytes);
  // How much longer the reader may wait before the answer falls below the minimum rate
  // (never negative); nullopt when no minimum applies yet.
  std::optional<std::chrono::steady_clock::duration> SlowIn();

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static int OnPrereq(void* user, char*, char*, int, int);
};

// The request URL for `object` (canonicalised as a URL's path is) under `origin`.
std::string RequestUrl(const std::string& origin, const std::string& object);

// Percent-encodes the bytes of a path that may not travel as they are and removes its dot
// segments; "\" counts as "/". The query and fragment are left alone.
std::string CanonicalObject(const std::string& object);
// Percent-encodes spaces, control bytes and bytes from 0x80 on, the least a URL needs.
std::string EncodeUnsafeBytes(const std::string& text);

// The exception for a curl failure of a transfer with `where` ("host:port") and curl's detail.
CInternetException CurlFailure(CURLcode code, const std::string& where, const char* detail);
