/*
 * Serves HTTP/1.1 on the loopback, plain or over TLS, with replies that a test scripts or that
 * come from files of a folder. One thread accepts connections and starts a thread for each; that
 * thread reads a request, records it, chooses a reply, applies a Range header and sends it, with
 * its scripted delays, stalls and cuts. How the sending ended decides whether the connection takes
 * another request, closes in order or breaks off. Scripts, folders and records are shared under
 * one mutex, while a single stop signal wakes every wait when the server is destroyed.
 */
#include "tests/support/http_test_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_sockets.h"

namespace {

using std::chrono::milliseconds;
using test_sockets::NO_SOCKET;
using test_sockets::Socket;
using test_sockets::StopSignal;
using Clock = std::chrono::steady_clock;

constexpr size_t MAX_REQUEST_HEAD = 64 * 1024;
constexpr size_t SEND_CHUNK = 64 * 1024;
constexpr uint64_t PATTERN_CYCLE = 251;
// The length of a body without end. Being the largest value, it lets SendReply compare and
// subtract as with a real length, and any smaller cutAfter counts as a cut.
constexpr uint64_t ENDLESS = UINT64_MAX;
// How long an orderly close waits for the client to close its side. Closing first while the
// client still sends would turn the end of the reply into a reset.
constexpr milliseconds LINGER_FOR_CLIENT{1000};

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, left to right: "%2541" becomes "%41". A '%' without two hex digits after it stays
// as it is, and so does '+'.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded path of a request target; a proxy's absolute form ("http://host/x") included.
std::string TargetPath(std::string_view target) {
  if (const size_t scheme = target.find("://");
      scheme != std::string_view::npos && !target.starts_with("/")) {
    const size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return PercentDecode(target.substr(0, target.find('?')));
}

// Splits at both kinds of slash, since a backslash separates folders on Windows. Only a whole
// segment counts: "a/../b" is found, "a..b" is not. ChooseReply passes the decoded name, so
// encoded dots are seen too.
bool HasDotDotSegment(std::string_view path) {
  for (;;) {
    const size_t slash = path.find_first_of("/\\");
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::string> HeaderValue(const ScriptedReply& reply, const std::string& lowerName) {
  for (const auto& [name, value] : reply.headers) {
    if (Lower(name) == lowerName) return value;
  }
  return std::nullopt;
}

bool HasHeader(const ScriptedReply& reply, const std::string& lowerName) {
  return std::any_of(reply.headers.begin(), reply.headers.end(),
                     [&](const auto& header) { return Lower(header.first) == lowerName; });
}

// "bytes=FIRST-LAST" within the body: that piece (206), as a static file server answers it.
ScriptedReply ApplyClosedRange(const std::string& range, ScriptedReply reply) {
  // The caller has checked that the value starts with "bytes=", hence the 6. Without a dash,
  // `last` becomes the whole value, whose letters fail the digit test below. Several ranges
  // ("1-2,4-5") fail it as well and get the full reply.
  const size_t dash = range.find('-');
  const std::string first = range.substr(6, dash - 6);
  const std::string last = range.substr(dash + 1);
  if (first.empty() || last.empty() || first.find_first_not_of("0123456789") != std::string::npos ||
      last.find_first_not_of("0123456789") != std::string::npos) {
    return reply;
  }
  const uint64_t from = std::stoull(first);
  // A last byte beyond the end is clipped: of 10 bytes, "bytes=4-99" yields bytes 4 to 9, six in
  // all. For an empty body size() - 1 wraps round, but then `from` is not below the size and the
  // reply goes out unchanged.
  const uint64_t to = std::min<uint64_t>(std::stoull(last), reply.body.size() - 1);
  if (from > to || from >= reply.body.size()) return reply;
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(to) + "/" +
                                                  std::to_string(reply.body.size()));
  reply.body = reply.body.substr(from, to - from + 1);
  return reply;
}

// A reply with an entity tag answers "Range: bytes=N-" with the rest of its body (206), unless
// an If-Range names another tag; one that answers ranges (a folder's file) answers
// "Range: bytes=FIRST-LAST" with that piece. The cut, stall and trickle of the script still apply.
ScriptedReply ApplyRange(const RecordedRequest& request, ScriptedReply reply) {
  const std::optional<std::string> range = request.Header("range");
  const std::optional<std::string> tag = HeaderValue(reply, "etag");
  // Only a 200 with a stored body can be cut into ranges. Each request that does not qualify, here
  // or below, gets the full reply instead of an error.
  if (!range || reply.status != 200 || reply.endless || reply.generatedLength) return reply;
  if (reply.answersRanges && range->starts_with("bytes=") && !range->ends_with("-") &&
      !request.Header("if-range"))
    return ApplyClosedRange(*range, std::move(reply));
  if (!tag) return reply;
  const std::optional<std::string> ifRange = request.Header("if-range");
  if (ifRange && *ifRange != *tag) return reply;
  if (!range->starts_with("bytes=") || !range->ends_with("-")) return reply;
  // The 7 is "bytes=" and the final dash: "bytes=100-" has 10 characters and leaves the 3 of
  // "100". Both ends were checked just before, so the length is at least 7 and the subtraction
  // cannot wrap.
  const std::string first = range->substr(6, range->size() - 7);
  if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos) return reply;
  const uint64_t offset = std::stoull(first);
  if (offset >= reply.body.size()) return reply;
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                  std::to_string(reply.body.size() - 1) + "/" +
                                                  std::to_string(reply.body.size()));
  // SendReply sees only the remaining bytes, so Content-Length, cutAfter and stallAfter count from
  // the offset, not from the start of the full body.
  reply.body.erase(0, offset);
  return reply;
}

ScriptedReply StatusReply(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "text/html");
  reply.body = std::move(body);
  return reply;
}

// One cycle longer than a chunk, so that BodyBytes can copy up to SEND_CHUNK bytes from any
// starting point within the cycle without wrapping. Built on first use and then shared by the
// connection threads.
const std::string& PatternTable() {
  static const std::string table = [] {
    std::string bytes(PATTERN_CYCLE + SEND_CHUNK, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = PatternByte(i);
    return bytes;
  }();
  return table;
}

// Bytes [offset, offset + count) of the reply's body; count is at most SEND_CHUNK.
void BodyBytes(const ScriptedReply& reply, uint64_t offset, size_t count, std::string& out) {
  if (reply.generatedLength || (reply.endless && reply.body.empty())) {
    out.assign(PatternTable(), offset % PATTERN_CYCLE, count);
  } else if (reply.endless) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = reply.body[(offset + i) % reply.body.size()];
  } else {
    out.assign(reply.body, offset, count);
  }
}

// Has to agree with BodyBytes: SendReply asks it for no byte at or beyond this length.
uint64_t BodyLength(const ScriptedReply& reply) {
  if (reply.endless) return ENDLESS;
  if (reply.generatedLength) return *reply.generatedLength;
  return reply.body.size();
}

// One accepted connection, plain or TLS.
class Channel {
 public:
  // Owns neither socket nor session; ServeConnection releases both after the last use of the
  // channel. A null `ssl` means plain HTTP.
  Channel(Socket socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}

  Socket Handle() const { return socket_; }

  // Some bytes into `buffer`; 0 at the end of the stream or on failure.
  size_t Receive(char* buffer, size_t size) {
    if (ssl_ != nullptr) {
      const int received =
          SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
      return received > 0 ? static_cast<size_t>(received) : 0;
    }
    return test_sockets::Receive(socket_, buffer, size);
  }

  bool Send(std::string_view data) {
    // One write may take only part of the data, so the rest is offered again. A write that takes
    // nothing counts as a lost connection.
    while (!data.empty()) {
      size_t sent;
      if (ssl_ != nullptr) {
        const int written =
            SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT_MAX)));
        sent = written > 0 ? static_cast<size_t>(written) : 0;
      } else {
        sent = test_sockets::Send(socket_, data);
      }
      if (sent == 0) return false;
      data.remove_prefix(sent);
    }
    return true;
  }

  // The end of a reply whose body ends with the connection: close_notify, then our FIN, then
  // a short wait for the client's.
  void CloseOrderly(const StopSignal& stop) {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    test_sockets::ShutdownWrite(socket_);
    // A fixed deadline for the whole wait: a client that keeps sending cannot prolong it. What
    // arrives is thrown away undecoded, even under TLS.
    const auto deadline = Clock::now() + LINGER_FOR_CLIENT;
    char discard[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      if (stop.Wait(socket_, StopSignal::Event::READABLE, left) != StopSignal::Wake::READY) return;
      if (test_sockets::Receive(socket_, discard, sizeof discard) == 0) return;
    }
  }

  // A connection that breaks off: no close_notify; with `reset`, an RST instead of a FIN.
  void CloseAbruptly(bool reset) {
    // Nothing is closed here. The Close at the end of ServeConnection ends the connection, so this
    // has to come before it.
    if (reset) test_sockets::ResetOnClose(socket_);
  }

 private:
  Socket socket_;
  SSL* ssl_;
};

// How SendReply left the connection. KEEP_OPEN reads the next request and CLOSE ends in order; the
// other three break off, and only RESET asks for an RST. DROP stands for a failed send, a client
// that left, a stopping server or the end of a stall.
enum class Ending { KEEP_OPEN, CLOSE, CUT, RESET, DROP };

// Tests never go through a proxy that the environment of the test run names (a test of the
// proxy names its own). Done before main, while no thread can be reading the environment.
[[maybe_unused]] const bool PROXIES_CLEARED = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    test_sockets::UnsetEnvironment(name);
  }
  return true;
}();

}  // namespace

// Printable characters from '!' to 'z', starting again every 90 bytes and at each new cycle:
// offset 89 gives 'z', 90 gives '!', 250 gives 'g' and 251 gives '!' again.
char PatternByte(uint64_t offset) { return static_cast<char>('!' + offset % PATTERN_CYCLE % 90); }

// ReadRequest stores the names in lower case, so ask for them in lower case.
std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  const auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// The port, the CA path, the listener and the TLS context are set before the accept thread starts
// and stay unchanged while threads run, so they are read without the lock. The members declared
// after mutex_ are shared and need it.
class HttpTestServer::Impl {
 public:
  explicit Impl(std::optional<TlsOptions> tls);
  ~Impl();

  uint16_t port = 0;
  std::string caFile;

  // Folders with prefixes of equal length keep the order in which they were added, as the sort is
  // stable; for the same prefix the first one added answers.
  void ServeFolder(const std::string& urlPrefix, const std::string& folder) {
    std::lock_guard lock(mutex_);
    folders_.emplace_back(urlPrefix, folder);
    // The longest prefix wins.
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }

  void ScriptSequence(const std::string& path, std::vector<ScriptedReply> replies) {
    // ChooseReply indexes with size() - 1, which an empty script would turn into a huge number.
    if (replies.empty()) throw std::invalid_argument("a script needs at least one reply");
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(replies);
    // A path scripted again starts from its first reply.
    scriptUses_[path] = 0;
  }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  void ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  size_t ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  void AcceptLoop();
  void ServeConnection(Socket socket);
  std::optional<RecordedRequest> ReadRequest(Channel& channel, std::string& pending);
  ScriptedReply ChooseReply(const std::string& path);
  Ending SendReply(Channel& channel, const RecordedRequest& request, const ScriptedReply& reply,
                   bool keepAlive);
  // Sleeps for `duration` (for ever without one). False when the server stops or the client
  // left in the meantime.
  bool Pause(Socket socket, std::optional<milliseconds> duration);

  Socket listener_ = NO_SOCKET;
  StopSignal stop_;
  // Held as long as the server, since caFile names a file inside it.
  std::unique_ptr<TempFolder> certificateFolder_;
  SSL_CTX* sslContext_ = nullptr;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ScriptedReply>> scripts_;
  std::map<std::string, size_t> scriptUses_;
  std::vector<std::pair<std::string, std::string>> folders_;
  std::vector<RecordedRequest> requests_;
  size_t connections_ = 0;
  // Threads of finished connections stay here too, until the destructor joins them.
  std::vector<std::thread> workers_;
  // Sockets whose connection thread has not finished with them; the destructor shuts these down to
  // unblock their threads.
  std::set<Socket> openSockets_;
};

namespace {

// http/1.1 is preferred over h2, which the server lists but does not speak: a client that
// offers both still gets a reply it can read.
int SelectAlpnStrictly(SSL*, const unsigned char** chosen, unsigned char* chosenLength,
                       const unsigned char* offered, unsigned int offeredLength, void*) {
  // The ALPN wire form: a length byte before each name. The sizeof - 1 below leaves out the
  // string's closing NUL. Static, because the chosen name may point into this list and is read
  // after the callback returns.
  static const unsigned char SERVED[] = "\x08http/1.1\x02h2";
  unsigned char* match = nullptr;
  if (SSL_select_next_proto(&match, chosenLength, SERVED, sizeof SERVED - 1, offered,
                            offeredLength) != OPENSSL_NPN_NEGOTIATED) {
    // With no protocol in common the handshake fails, rather than going on without one.
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *chosen = match;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

HttpTestServer::Impl::Impl(std::optional<TlsOptions> tls) {
  if (tls) {
    using Certificate = TlsOptions::Certificate;
    using std::chrono::hours;
    const CertificateAndKey authority = MakeTestAuthority("Patch client test authority");
    const std::vector<std::string> localNames = {"DNS:localhost", "IP:127.0.0.1"};
    CertificateAndKey server;
    switch (tls->certificate) {
      case Certificate::VALID:
        server = MakeServerCertificate(authority, localNames, hours(-1), hours(24));
        break;
      case Certificate::WRONG_HOST:
        server = MakeServerCertificate(authority, {"DNS:wrong-host.test"}, hours(-1), hours(24));
        break;
      case Certificate::EXPIRED:
        server = MakeServerCertificate(authority, localNames, hours(-48), hours(-24));
        break;
      case Certificate::UNKNOWN_AUTHORITY:
        // Signed by a second authority, while caFile still holds the first: a client that trusts
        // caFile finds no trusted issuer.
        server = MakeServerCertificate(MakeTestAuthority("Unknown test authority"), localNames,
                                       hours(-1), hours(24));
        break;
    }
    certificateFolder_ = std::make_unique<TempFolder>();
    caFile = certificateFolder_->Path() + "/ca.pem";
    WriteFile(caFile, CertificatePem(authority.certificate.get()));
    sslContext_ = SSL_CTX_new(TLS_server_method());
    if (sslContext_ == nullptr ||
        SSL_CTX_use_certificate(sslContext_, server.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(sslContext_, server.key.get()) != 1) {
      // A constructor that throws gets no destructor call, so the context is released by hand,
      // here and below. Freeing null does nothing.
      SSL_CTX_free(sslContext_);
      throw std::runtime_error("test server: TLS set-up failed");
    }
    // Without the callback OpenSSL ignores the client's protocol list and the handshake goes on
    // with none chosen.
    if (tls->strictAlpn) SSL_CTX_set_alpn_select_cb(sslContext_, &SelectAlpnStrictly, nullptr);
  }

  listener_ = test_sockets::ListenOnLoopback(64, port);
  if (listener_ == NO_SOCKET) {
    SSL_CTX_free(sslContext_);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  // Last, because the thread reads the listener and the TLS context at once.
  acceptThread_ = std::thread(&Impl::AcceptLoop, this);
}

HttpTestServer::Impl::~Impl() {
  // The stop stays raised, so every wait of every thread sees it.
  stop_.Raise();
  // Joined before the lists are taken: from here on no connection can be added that would be
  // missed below.
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Unblocks reads and writes in progress; the connection threads close the sockets.
    for (Socket socket : openSockets_) test_sockets::ShutdownBoth(socket);
    // Taken out so that the joins run without the lock. Each connection thread needs it to remove
    // its socket, and joining under it would deadlock.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  test_sockets::Close(listener_);
  // Only now, when no thread can still create a session from it.
  SSL_CTX_free(sslContext_);
}

void HttpTestServer::Impl::AcceptLoop() {
  for (;;) {
    if (stop_.Wait(listener_, StopSignal::Event::READABLE, std::nullopt) !=
        StopSignal::Wake::READY) {
      return;
    }
    bool failed = false;
    const Socket socket = test_sockets::Accept(listener_, failed);
    if (socket == NO_SOCKET) {
      // No socket without a failure means there was nothing to accept after all; the loop waits
      // again. A real failure ends the thread, and the server takes no more connections.
      if (failed) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    // Entered before its thread starts, so the thread's own erase comes later. Counted before the
    // TLS handshake, so ConnectionCount includes clients that refuse the certificate.
    openSockets_.insert(socket);
    ++connections_;
    workers_.emplace_back(&Impl::ServeConnection, this, socket);
  }
}

void HttpTestServer::Impl::ServeConnection(Socket socket) {
  // On POSIX, a write to a connection the client has closed would otherwise end the whole test
  // program with SIGPIPE.
  test_sockets::KeepSigpipeFromThisThread();
  SSL* ssl = nullptr;
  Ending ending = Ending::DROP;
  if (sslContext_ != nullptr) {
    ssl = SSL_new(sslContext_);
    if (ssl != nullptr &&
        (SSL_set_fd(ssl, static_cast<int>(socket)) != 1 || SSL_accept(ssl) != 1)) {
      // A client that refuses our certificate ends here.
      ERR_clear_error();
      SSL_free(ssl);
      ssl = nullptr;
      ending = Ending::CLOSE;
    }
  }
  Channel channel(socket, ssl);
  // After a failed handshake `ssl` is null and the channel would speak plain HTTP, so the requests
  // are skipped and only the closing below remains.
  if (sslContext_ == nullptr || ssl != nullptr) {
    // Lives across requests: bytes read beyond one request's head belong to the next and would be
    // lost otherwise.
    std::string pending;
    for (;;) {
      std::optional<RecordedRequest> request = ReadRequest(channel, pending);
      if (!request) {
        ending = Ending::CLOSE;
        break;
      }
      {
        // Recorded before the reply is sent, so a test that has its reply finds the request in
        // Requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      const std::string connection = Lower(request->Header("connection").value_or(""));
      // HTTP/1.1 keeps the connection unless told "close"; other versions close it unless told
      // "keep-alive".
      const bool keepAliveWanted =
          request->version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
      const ScriptedReply reply = ApplyRange(*request, ChooseReply(request->path));
      // On a kept connection the client finds the end of the body by Content-Length alone. Replies
      // without one, and those scripted to cut or stall, therefore end the connection.
      const bool keepAlive = keepAliveWanted && reply.sendContentLength && !reply.endless &&
                             !reply.cutAfter && !reply.stallAfter;
      ending = SendReply(channel, *request, reply, keepAlive);
      if (ending != Ending::KEEP_OPEN) break;
    }
  }
  if (ending == Ending::CLOSE) {
    channel.CloseOrderly(stop_);
  } else {
    channel.CloseAbruptly(ending == Ending::RESET);
  }
  {
    // Removed before the socket is closed: the system may reuse the number at once, and the
    // destructor would then shut down a socket that is not ours.
    std::lock_guard lock(mutex_);
    openSockets_.erase(socket);
  }
  // SSL_set_fd leaves the socket with its owner, so freeing the session does not close it, and the
  // Close below is needed.
  SSL_free(ssl);
  test_sockets::Close(socket);
}

std::optional<RecordedRequest> HttpTestServer::Impl::ReadRequest(Channel& channel,
                                                                 std::string& pending) {
  size_t headEnd;
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the head may pass the limit by up to one buffer before it is
    // refused.
    if (pending.size() > MAX_REQUEST_HEAD) return std::nullopt;
    char buffer[16384];
    const size_t received = channel.Receive(buffer, sizeof buffer);
    if (received == 0) return std::nullopt;
    pending.append(buffer, received);
  }
  std::istringstream head(pending.substr(0, headEnd));
  pending.erase(0, headEnd + 4);

  RecordedRequest request;
  std::getline(head, request.requestLine);
  if (!request.requestLine.empty() && request.requestLine.back() == '\r') {
    request.requestLine.pop_back();
  }
  std::istringstream words(request.requestLine);
  std::string extra;
  // Exactly three words are accepted; anything else ends the connection without a reply and
  // without a record.
  if (!(words >> request.method >> request.target >> request.version) || (words >> extra)) {
    return std::nullopt;
  }
  request.path = TargetPath(request.target);
  for (std::string line; std::getline(head, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace(Lower(line.substr(0, colon)),
                            Trim(std::string_view(line).substr(colon + 1)));
  }
  return request;
}

ScriptedReply HttpTestServer::Impl::ChooseReply(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> folders;
  {
    std::lock_guard lock(mutex_);
    if (const auto script = scripts_.find(path); script != scripts_.end()) {
      size_t& uses = scriptUses_[path];
      // The last reply repeats: a script of two gives the first, the second, then the second for
      // each later request. The caller gets a copy, made under the lock, because a new script may
      // replace this one.
      const ScriptedReply& reply = script->second[std::min(uses, script->second.size() - 1)];
      ++uses;
      return reply;
    }
    // Copied so that files are read without holding up the other connections.
    folders = folders_;
  }
  for (const auto& [prefix, folder] : folders) {
    if (!path.starts_with(prefix)) continue;
    const std::string name = path.substr(prefix.size());
    // The longest matching prefix decides alone: a refused name or a missing file breaks out to
    // the 404 and is not looked up under a shorter prefix.
    if (name.empty() || HasDotDotSegment(name)) break;
    // Joining an absolute path would replace the folder. With prefix "/files", "/files/a.bin"
    // leaves "/a.bin", and relative_path() makes it "a.bin" inside the folder.
    const std::filesystem::path file = TestPath(folder) / TestPath(name).relative_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) break;
    std::ifstream stream(file, std::ios::binary);
    ScriptedReply reply;
    reply.body.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    reply.answersRanges = true;
    return reply;
  }
  return StatusReply(404, NOT_FOUND_BODY);
}

Ending HttpTestServer::Impl::SendReply(Channel& channel, const RecordedRequest& request,
                                       const ScriptedReply& reply, bool keepAlive) {
  if (reply.answerAfter.count() > 0 && !Pause(channel.Handle(), reply.answerAfter))
    return Ending::DROP;
  const uint64_t length = BodyLength(reply);
  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
  if (reply.sendContentLength && !reply.endless)
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!HasHeader(reply, "content-type")) head += "Content-Type: application/octet-stream\r\n";
  if (!HasHeader(reply, "connection"))
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!channel.Send(head)) return Ending::DROP;
  // The head is the same as for a GET, with the length of the body that is not sent.
  if (request.method == "HEAD") return keepAlive ? Ending::KEEP_OPEN : Ending::CLOSE;

  if (reply.stallBefore.count() > 0 && !Pause(channel.Handle(), reply.stallBefore))
    return Ending::DROP;
  // Content-Length has already promised the full length, so the client can tell that a cut body is
  // short. A cutAfter at or beyond the length cuts nothing.
  const uint64_t end = reply.cutAfter ? std::min<uint64_t>(*reply.cutAfter, length) : length;
  const size_t piece =
      reply.trickleBytes > 0 ? std::min(reply.trickleBytes, SEND_CHUNK) : SEND_CHUNK;
  std::string bytes;
  for (uint64_t sent = 0;;) {
    // Tested before the end of the body, so a stall at the full length still happens. The wait has
    // no limit; it ends when the client leaves or the server stops.
    if (reply.stallAfter && sent == *reply.stallAfter) {
      Pause(channel.Handle(), std::nullopt);
      return Ending::DROP;
    }
    if (sent == end) break;
    uint64_t count = std::min<uint64_t>(piece, end - sent);
    // Makes `sent` land exactly on the mark, which the equality test above needs. With stallAfter
    // 100000 and full chunks, 65536 bytes go out, then 34464, and then it stalls.
    if (reply.stallAfter && sent < *reply.stallAfter)
      count = std::min<uint64_t>(count, *reply.stallAfter - sent);
    BodyBytes(reply, sent, static_cast<size_t>(count), bytes);
    if (!channel.Send(bytes)) return Ending::DROP;
    sent += count;
    // No delay after the last piece, so the end of the reply is not held back.
    if (reply.trickleDelay.count() > 0 && sent < end &&
        !Pause(channel.Handle(), reply.trickleDelay)) {
      return Ending::DROP;
    }
  }
  if (end < length) return reply.resetOnCut ? Ending::RESET : Ending::CUT;
  return keepAlive ? Ending::KEEP_OPEN : Ending::CLOSE;
}

// True only when the time ran out, so a wait without a duration can only return false.
bool HttpTestServer::Impl::Pause(Socket socket, std::optional<milliseconds> duration) {
  // Only a hang-up of the client is asked for: data it sends meanwhile must not wake us.
  return stop_.Wait(socket, StopSignal::Event::HANG_UP, duration) == StopSignal::Wake::TIMED_OUT;
}

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>(std::nullopt)) {}

HttpTestServer::HttpTestServer(TlsOptions tls) : impl_(std::make_unique<Impl>(tls)) {}

HttpTestServer::~HttpTestServer() = default;

uint16_t HttpTestServer::Port() const { return impl_->port; }

std::string HttpTestServer::BaseUrl() const {
  // Only a TLS server has a CA file. Its URL uses the name localhost, which the valid certificate
  // carries and the WRONG_HOST one does not.
  return (impl_->caFile.empty() ? "http://127.0.0.1:" : "https://localhost:") +
         std::to_string(impl_->port);
}

std::string HttpTestServer::CaFile() const { return impl_->caFile; }

void HttpTestServer::ServeFolder(const std::string& urlPrefix, const std::string& folder) {
  impl_->ServeFolder(urlPrefix, folder);
}

void HttpTestServer::Script(const std::string& path, ScriptedReply reply) {
  // A sequence of one, so the same reply answers each request for the path until it is scripted
  // again.
  impl_->ScriptSequence(path, {std::move(reply)});
}

void HttpTestServer::ScriptSequence(const std::string& path, std::vector<ScriptedReply> replies) {
  impl_->ScriptSequence(path, std::move(replies));
}

void HttpTestServer::Redirect(const std::string& path, int status, const std::string& location) {
  ScriptedReply reply =
      StatusReply(status, "<html><body>Moved to " + location + "</body></html>\n");
  reply.headers.emplace_back("Location", location);
  Script(path, std::move(reply));
}

std::vector<RecordedRequest> HttpTestServer::Requests() const { return impl_->Requests(); }

// Compares decoded paths without their query, so requests that differ only in the query count
// together.
size_t HttpTestServer::RequestCount(const std::string& path) const {
  const std::vector<RecordedRequest> requests = impl_->Requests();
  return static_cast<size_t>(
      std::count_if(requests.begin(), requests.end(),
                    [&](const RecordedRequest& request) { return request.path == path; }));
}

void HttpTestServer::ClearRequests() { impl_->ClearRequests(); }

size_t HttpTestServer::ConnectionCount() const { return impl_->ConnectionCount(); }

uint16_t UnusedPort() {
  // Bound but never listening: a connection attempt is refused at once. Never closed.
  uint16_t port = 0;
  if (test_sockets::BindLoopback(port) == NO_SOCKET) {
    throw std::runtime_error("cannot reserve a port on 127.0.0.1");
  }
  return port;
}

// The socket is closed again so that the caller can bind the port. Nothing reserves it in between,
// unlike the port of UnusedPort.
uint16_t FreePort() {
  uint16_t port = 0;
  const Socket socket = test_sockets::BindLoopback(port);
  if (socket == NO_SOCKET) throw std::runtime_error("no free port on 127.0.0.1");
  test_sockets::Close(socket);
  return port;
}

bool AcceptsOnLoopback(uint16_t port) { return test_sockets::ConnectsOnLoopback(port); }

// Sets no Content-Type, so SendReply adds application/octet-stream; StatusReply marks its body as
// HTML instead.
ScriptedReply Reply(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}
