#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A local HTTP server for tests: files from a folder, scripted replies per path, and the faults
// a real network has (cuts, resets, stalls, trickles, endless bodies), plain or over TLS with a
// test authority made at run time. A reply that carries an ETag header answers a
// "Range: bytes=N-" request (guarded by a matching If-Range, or by none) with the rest of its
// body. Requests are handled concurrently, one thread per
// connection, and kept alive when the client asks for it and the reply has a length.
struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, sent as given
  std::string body;
  bool sendContentLength = true;   // false: the body ends when the connection closes
  std::optional<size_t> cutAfter;  // close the connection after this many body bytes
  bool resetOnCut = false;         // the cut is a reset (RST) rather than an orderly close
  std::chrono::milliseconds answerAfter{0};   // wait after the request, before the status line
  std::chrono::milliseconds stallBefore{0};   // wait after the headers, before the body
  std::optional<size_t> stallAfter;           // after this many body bytes send nothing, keep open
  size_t trickleBytes = 0;                    // send the body in pieces of this size ...
  std::chrono::milliseconds trickleDelay{0};  // ... with this pause between them
  bool endless = false;  // the body (or the pattern when it is empty) repeats until the client
                         // closes; no Content-Length is sent
  std::optional<uint64_t>
      generatedLength;  // a body of this many PatternByte bytes instead of `body`
  // "Range: bytes=FIRST-LAST" gets that piece of the body (206), as from a static file server;
  // so do a folder's files.
  bool answersRanges = false;
};

// A plain reply: a status code and a body, sent with its length.
ScriptedReply Reply(int status, std::string body);

// Byte `offset` of a generated or endless body: a short cycle of a prime length, so a lost,
// doubled or misplaced block shows.
char PatternByte(uint64_t offset);

struct RecordedRequest {
  std::string method;
  std::string target;                               // as sent, e.g. "/a%20b.txt?x=1"
  std::string path;                                 // the target without the query, percent-decoded
  std::string version;                              // "HTTP/1.0"
  std::string requestLine;                          // as sent, without CR LF
  std::multimap<std::string, std::string> headers;  // names lower-cased

  // The value of the first header `name` (lower case), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
};

class HttpTestServer {
 public:
  struct TlsOptions {
    enum class Certificate {
      VALID,              // for "localhost" and 127.0.0.1, signed by the authority of CaFile()
      WRONG_HOST,         // signed by that authority, but for another host name
      EXPIRED,            // for localhost, signed by that authority, out of date
      UNKNOWN_AUTHORITY,  // for localhost, signed by another authority
    };
    Certificate certificate = Certificate::VALID;
    // Negotiate ALPN as Apache and Caddy do: offer h2 and http/1.1, and fail the handshake with
    // the no_application_protocol alert when the client offers protocols but neither of those.
    // A client that offers none is served. Without it, any offer is ignored.
    bool strictAlpn = false;
  };

  // Plain HTTP on 127.0.0.1, on a port the system chooses.
  HttpTestServer();
  explicit HttpTestServer(TlsOptions tls);
  // Stops at once: stalled and endless replies end, open connections are closed.
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t Port() const;
  // "http://127.0.0.1:PORT", or "https://localhost:PORT" with TLS.
  std::string BaseUrl() const;
  // The test authority's PEM file to give the session; empty without TLS.
  std::string CaFile() const;

  // GET urlPrefix + name answers the file folder/name (the percent-decoded bytes of name are
  // the file name's bytes), 404 when there is none. Names with a ".." segment are refused.
  void ServeFolder(const std::string& urlPrefix, const std::string& folder);
  // Every request for exactly `path` (percent-decoded, without the query) gets `reply`.
  // Scripts win over folders; a later script for the same path replaces the earlier one.
  void Script(const std::string& path, ScriptedReply reply);
  // The n-th request for `path` gets the n-th reply; the last one repeats.
  void ScriptSequence(const std::string& path, std::vector<ScriptedReply> replies);
  // `path` answers `status` with "Location: location".
  void Redirect(const std::string& path, int status, const std::string& location);

  // Every request received, in order of arrival. A request is recorded before its reply starts.
  std::vector<RecordedRequest> Requests() const;
  // How many requests for `path` (percent-decoded, without the query) were received.
  size_t RequestCount(const std::string& path) const;
  void ClearRequests();
  // How many connections were accepted (a kept-alive connection counts once).
  size_t ConnectionCount() const;

  // Anything else answers 404 with this body.
  static constexpr const char* NOT_FOUND_BODY =
      "<html><body><h1>404 Not Found</h1></body></html>\n";

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 on which nothing listens (for "unreachable" tests). The port stays bound
// for the life of the process, so no other program can start listening on it.
uint16_t UnusedPort();

// A port on 127.0.0.1 that was free a moment ago and is released again, for a server that a
// test starts to bind.
uint16_t FreePort();

// Whether something accepts connections on 127.0.0.1:`port` (a started server is ready).
bool AcceptsOnLoopback(uint16_t port);
