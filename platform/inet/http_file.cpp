#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/inet/internet.h"
#include "platform/inet/internet_impl.h"
#include "platform/inet/line_reader.h"
#include "platform/inet/system_proxy.h"
#include "platform/text/ascii_case.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int MAX_REDIRECTS = 10;

// Other 3xx codes, such as 304, go to the caller as ordinary answers.
bool IsFollowedRedirect(unsigned code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are trimmed too, which turns the blank line after the headers into an empty view;
  // OnHeader recognises the end of a block by that.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when the line holds no code.
unsigned ParseStatusCode(std::string_view statusLine) {
  const size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  unsigned code = 0;
  size_t digits = 0;
  for (size_t i = space + 1; i < statusLine.size() && statusLine[i] >= '0' && statusLine[i] <= '9';
       ++i) {
    code = code * 10 + static_cast<unsigned>(statusLine[i] - '0');
    ++digits;
  }
  // Exactly three digits count: "HTTP/1.1 20" and "HTTP/1.1 2000" both give 0.
  return digits == 3 ? code : 0;
}

// A Content-Length value; -1 when it is no plain decimal number.
int64_t ParseLength(std::string_view digits) {
  // Eighteen digits stay below 10^18 and so fit int64_t, which spares the loop an overflow check.
  if (digits.empty() || digits.size() > 18) return -1;
  int64_t length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

class UrlHandle {
 public:
  UrlHandle() : url_(curl_url()) {
    if (url_ == nullptr) throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "Out of memory");
  }
  ~UrlHandle() { curl_url_cleanup(url_); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  // On a handle that already holds a URL, curl resolves a relative one against it; ResolveRedirect
  // relies on this.
  bool Set(const std::string& url, unsigned flags = 0) {
    return curl_url_set(url_, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK;
  }
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url_, part, &text, flags) != CURLUE_OK) return {};
    // curl allocated the text, so it is copied and then given back with curl_free. A part the URL
    // does not have comes out as an empty string.
    std::string result = text;
    curl_free(text);
    return result;
  }

 private:
  CURLU* url_;
};

// Names the server in failure messages. An https URL without a port gets 443; a URL that cannot be
// parsed is returned whole.
std::string HostAndPort(const std::string& url) {
  UrlHandle parsed;
  if (!parsed.Set(url)) return url;
  return parsed.Get(CURLUPART_HOST) + ":" + parsed.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// The absolute URL that `location` points to from `base`, refused unless it is http or https
// and keeps a secure request secure.
std::string ResolveRedirect(const std::string& base, const std::string& location) {
  UrlHandle url;
  // The base has to be set first, since the location may be relative to it. Schemes curl does not
  // support are let through here so that the check below can refuse them with a clearer message.
  if (!url.Set(base) || !url.Set(EncodeUnsafeBytes(location), CURLU_NON_SUPPORT_SCHEME)) {
    throw CInternetException(
        ERROR_HTTP_REDIRECT_FAILED,
        "The redirect could not be followed: invalid address \"" + location + "\"");
  }
  const std::string scheme = url.Get(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    throw CInternetException(
        ERROR_HTTP_REDIRECT_FAILED,
        "The redirect could not be followed: \"" + location + "\" is not an http address");
  }
  if (scheme == "http" && base.starts_with("https:")) {
    throw CInternetException(
        ERROR_HTTP_REDIRECT_FAILED,
        "The redirect could not be followed: it leads from a secure address to the "
        "insecure \"" +
            location + "\"");
  }
  return url.Get(CURLUPART_URL);
}

// curl_easy_setopt is variadic and converts nothing, so Value must be exactly the type the option
// expects. That is why numbers are passed as 1L or cast to long.
template <typename Value>
void SetOption(CURL* easy, CURLoption option, Value value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             "The HTTP library refused an option (" + std::to_string(option) + ")");
  }
}

}  // namespace

// The body starts with a spare buffer from the multi handle. The parameter has been moved from by
// then, hence this->multi, which in turn needs multi to be declared before body.
CHttpFile::Impl::Impl(std::shared_ptr<const InternetSettings> settings,
                      std::shared_ptr<CurlMulti> multi, std::string url, std::string verb,
                      unsigned flags)
    : settings(std::move(settings)),
      multi(std::move(multi)),
      requestUrl(std::move(url)),
      verb(std::move(verb)),
      flags(flags),
      body(this->multi->TakeBodyBuffer()) {}

CHttpFile::Impl::~Impl() {
  // Ends the transfer first, so that no callback can append to the buffer once it is given away.
  Close();
  multi->ReturnBodyBuffer(std::move(body));
}

// Starts the transfer without waiting for anything; it moves forward only when some request on the
// same multi handle calls Perform.
void CHttpFile::Impl::Begin() {
  if (verb != "GET") {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             "Only GET requests are made, not " + verb);
  }
  // Sending again drops a transfer still running and its unread body. Start expects the handle to
  // be out of the multi handle.
  Abort();
  sent = true;
  sendFailure.reset();
  Start(requestUrl);
}

void CHttpFile::Impl::Send() {
  try {
    // A request begun earlier is not started twice; any other is sent afresh.
    if (!begun) Begin();
    begun = false;
    std::string url = requestUrl;
    for (int followed = 0;; ++followed) {
      if (followed > 0) Start(url);
      WaitUntil([this] { return headersDone || done; });
      // A failure after the headers belongs to the body: the reader gets what came before it,
      // then the failure.
      if (done && result != CURLE_OK && !headersDone) ThrowFailure();
      if ((flags & INTERNET_FLAG_NO_AUTO_REDIRECT) != 0 || !IsFollowedRedirect(answer.statusCode) ||
          answer.location.empty()) {
        return;
      }
      if (followed == MAX_REDIRECTS) {
        throw CInternetException(ERROR_HTTP_REDIRECT_FAILED,
                                 "The redirect could not be followed (" + where + "): more than " +
                                     std::to_string(MAX_REDIRECTS) + " redirects in a row");
      }
      url = ResolveRedirect(url, answer.location);
      Abort();
    }
  } catch (const CInternetException& failure) {
    // The request is over. Left running, an answer that comes after the time-out would be read
    // later as the body, with no status line looked at and no header skipped.
    Abort();
    sendFailure = failure;
    throw;
  }
}

void CHttpFile::Impl::Start(const std::string& url) {
  where = HostAndPort(url);
  if (easy == nullptr) {
    easy = curl_easy_init();
    if (easy == nullptr) throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "Out of memory");
  } else {
    curl_easy_reset(easy);
  }
  pending = {};
  answer = {};
  headersDone = false;
  done = false;
  result = CURLE_OK;
  body.clear();
  bodyStart = 0;
  paused = false;
  connected = false;
  errorBuffer[0] = '\0';
  lastActivity = Clock::now();
  waited = {};
  received = 0;
  marks.clear();

  const bool multiplexed = (flags & INTERNET_FLAG_MULTIPLEX) != 0;
  if (headerList == nullptr) {
    // No Accept line: the client names no accept types. Keep-alive lets the next request
    // reuse the connection when the server agrees; an HTTP/1.0 request must ask for it, while
    // HTTP/1.1 keeps it unasked and HTTP/2 forbids the line.
    std::vector<const char*> lines = {"Accept:"};
    if (!multiplexed) lines.push_back("Connection: keep-alive");
    if ((flags & INTERNET_FLAG_RELOAD) != 0) {
      lines.push_back("Pragma: no-cache");
      lines.push_back("Cache-Control: no-cache");
    }
    const size_t count = lines.size();
    for (size_t i = 0; i < count + extraHeaders.size(); ++i) {
      curl_slist* extended =
          curl_slist_append(headerList, i < count ? lines[i] : extraHeaders[i - count].c_str());
      if (extended == nullptr) {
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "Out of memory");
      }
      headerList = extended;
    }
  }

  SetOption(easy, CURLOPT_URL, url.c_str());
  SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (multiplexed) {
    // ALPN offers h2 and http/1.1; a request that finds no connection yet waits for one that
    // may multiplex instead of opening its own.
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    SetOption(easy, CURLOPT_SSL_ENABLE_ALPN, 1L);
    SetOption(easy, CURLOPT_PIPEWAIT, 1L);
  } else {
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // For HTTP/1.0 curl offers only "http/1.0" in ALPN, which servers that speak h2 and
    // http/1.1 refuse outright (Apache, Caddy); offering nothing leaves every server on HTTP/1.x.
    SetOption(easy, CURLOPT_SSL_ENABLE_ALPN, 0L);
  }
  SetOption(easy, CURLOPT_HTTPGET, 1L);
  SetOption(easy, CURLOPT_USERAGENT, settings->agent.c_str());
  SetOption(easy, CURLOPT_HTTPHEADER, headerList);
  SetOption(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, with our rules
  SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings->timeouts.connect.count()));
  SetOption(easy, CURLOPT_NOSIGNAL, 1L);
  SetOption(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  SetOption(easy, CURLOPT_PRIVATE, this);
  SetOption(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  SetOption(easy, CURLOPT_HEADERDATA, this);
  SetOption(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  SetOption(easy, CURLOPT_WRITEDATA, this);
  SetOption(easy, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
  SetOption(easy, CURLOPT_PREREQDATA, this);
  if (!settings->caFile.empty()) {
    SetOption(easy, CURLOPT_CAINFO, settings->caFile.c_str());
#ifndef _WIN32
    // The system's store does not take a folder of certificates there: the option is refused.
    SetOption(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
#endif
  }
  if (const std::optional<ProxyChoice> proxy =
          SystemProxy(EqualIgnoringAsciiCase(url.substr(0, 6), "https:") ? "https" : "http")) {
    // An empty name turns the environment's proxy off as well.
    SetOption(easy, CURLOPT_PROXY, proxy->proxy.c_str());
    SetOption(easy, CURLOPT_NOPROXY, proxy->noProxy.c_str());
  }

  const CURLMcode added = curl_multi_add_handle(multi->Handle(), easy);
  if (added != CURLM_OK) {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             std::string("The HTTP library failed: ") + curl_multi_strerror(added));
  }
  inMulti = true;
}

template <typename Ready>
void CHttpFile::Impl::WaitUntil(Ready ready) {
  while (!ready()) {
    multi->Perform();
    if (ready()) return;
    // Until the connection stands, curl's own connect time-out runs first.
    const auto allowed =
        settings->timeouts.stall + (connected ? milliseconds(0) : settings->timeouts.connect);
    auto deadline = lastActivity + allowed;
    const auto now = Clock::now();
    if (now >= deadline) {
      throw CInternetException(ERROR_INTERNET_TIMEOUT, "The operation timed out (" + where +
                                                           "): nothing came for " +
                                                           std::to_string(allowed.count()) + " ms");
    }
    if (const auto slowIn = SlowIn()) {
      if (*slowIn <= Clock::duration::zero()) {
        const InternetTimeouts& limits = settings->timeouts;
        throw CInternetException(ERROR_INTERNET_TIMEOUT,
                                 "The operation timed out (" + where + "): less than " +
                                     std::to_string(limits.minimumRate) +
                                     " bytes a second came for " +
                                     std::to_string(limits.slowWindow.count()) + " ms");
      }
      deadline = std::min(deadline, now + *slowIn);
    }
    multi->Wait(std::chrono::ceil<milliseconds>(deadline - now));
    waited += Clock::now() - now;
  }
}

void CHttpFile::Impl::NoteArrival(size_t bytes) {
  received += bytes;
  if (settings->timeouts.minimumRate == 0) return;
  if (marks.empty()) marks.push_back({waited, 0});
  // Arrivals close together share a mark, which keeps the account a few dozen marks long at any
  // rate; the bytes are counted a little early, which is the strict side. The first mark stays
  // at nothing received, so that the first window counts its first bytes.
  const auto grain = settings->timeouts.slowWindow / 64;
  if (marks.size() > 1 && waited - marks.back().waited < grain) {
    marks.back().received = received;
  } else {
    marks.push_back({waited, received});
  }
}

std::optional<Clock::duration> CHttpFile::Impl::SlowIn() {
  const InternetTimeouts& limits = settings->timeouts;
  if (limits.minimumRate == 0 || marks.empty()) return std::nullopt;
  const Clock::duration window = limits.slowWindow;
  // What came before the window is of no help to it: only the last mark before its start counts.
  while (marks.size() > 1 && marks[1].waited + window <= waited) marks.pop_front();
  const uint64_t needed = limits.minimumRate *
                          static_cast<uint64_t>(std::max<int64_t>(limits.slowWindow.count(), 1)) /
                          1000;
  // Waiting brings no bytes: the answer falls short once the window's start passes the first
  // mark after which less than `needed` came.
  for (const RateMark& mark : marks) {
    if (received - mark.received < needed) {
      return std::max(mark.waited + window - waited, Clock::duration::zero());
    }
  }
  return std::nullopt;
}

// True when at least one byte is buffered, false at the regular end of the body. A failed transfer
// throws only after the bytes that came before the failure have been read.
bool CHttpFile::Impl::WaitForBody() {
  if (sendFailure) throw *sendFailure;
  if (BufferedSize() > 0) return true;
  if (!sent) {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             "The request was read before it was sent");
  }
  if (!done) {
    lastActivity = Clock::now();  // the time-out counts from when the reader asks
    // The buffer is empty here, so a paused transfer resumes; left paused, it would bring nothing
    // and run into the time-out.
    ResumeIfRoom();
    WaitUntil([this] { return BufferedSize() > 0 || done; });
  }
  if (BufferedSize() > 0) return true;
  if (result != CURLE_OK) ThrowFailure();
  return false;
}

void CHttpFile::Impl::Consume(size_t count) {
  // Only the start index moves, so small reads do not shift the rest of the buffer each time. Once
  // everything is read, both go back to zero.
  bodyStart += count;
  if (bodyStart == body.size()) {
    body.clear();
    bodyStart = 0;
  }
  ResumeIfRoom();
}

void CHttpFile::Impl::ResumeIfRoom() {
  if (!paused || !inMulti || BufferedSize() >= bufferLimit / 2) return;
  paused = false;
  // May hand over the held-back data at once, through OnBody.
  curl_easy_pause(easy, CURLPAUSE_CONT);
}

// Called from CurlMulti::Perform when the transfer has ended, well or badly. Bytes still in the
// buffer stay there for the reader.
void CHttpFile::Impl::OnDone(CURLcode code) {
  done = true;
  result = code;
  if (!headersDone && code == CURLE_OK) {
    // The transfer ended well without a block that OnHeader took as final, so whatever headers
    // came are the answer.
    answer = pending;
    headersDone = true;
  }
  curl_multi_remove_handle(multi->Handle(), easy);
  inMulti = false;
}

// Drops the transfer and its unread bytes but keeps the easy handle and the answer, so Start can
// use the handle again and the status can still be asked for.
void CHttpFile::Impl::Abort() {
  if (inMulti) {
    // An unfinished transfer takes its connection with it; curl closes it.
    curl_multi_remove_handle(multi->Handle(), easy);
    inMulti = false;
  }
  body.clear();
  bodyStart = 0;
}

void CHttpFile::Impl::Close() {
  // The easy handle must leave the multi handle before it is cleaned up. Calling Close twice does
  // no harm, as the pointers are null by then.
  Abort();
  begun = false;
  if (easy != nullptr) curl_easy_cleanup(easy);
  easy = nullptr;
  curl_slist_free_all(headerList);
  headerList = nullptr;
  // A read after Close then finds the end of the body instead of waiting, unless a failed send is
  // on record.
  done = true;
  result = CURLE_OK;
}

void CHttpFile::Impl::ThrowFailure() const { throw CurlFailure(result, where, errorBuffer); }

size_t CHttpFile::Impl::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<Impl*>(user);
  const size_t length = size * count;
  self->lastActivity = Clock::now();
  self->NoteArrival(length);
  if (self->headersDone) return length;  // trailers of a chunked body
  const std::string_view line = TrimSpaces(std::string_view(data, length));
  HeaderBlock& block = self->pending;
  if (line.starts_with("HTTP/")) {
    block = {};
    block.statusLine = line;
    block.statusCode = ParseStatusCode(line);
  } else if (line.empty()) {
    // The end of a block; an interim (1xx) answer is followed by another.
    if (block.statusCode >= 200) {
      long version = CURL_HTTP_VERSION_NONE;
      curl_easy_getinfo(self->easy, CURLINFO_HTTP_VERSION, &version);
      block.httpVersion = version == CURL_HTTP_VERSION_2_0   ? 20
                          : version == CURL_HTTP_VERSION_1_1 ? 11
                          : version == CURL_HTTP_VERSION_1_0 ? 10
                                                             : 0;
      self->answer = block;
      self->headersDone = true;
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimSpaces(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Location")) block.location = value;
    if (EqualsIgnoringCase(name, "Content-Length")) block.contentLength = ParseLength(value);
    block.fields.emplace_back(name, value);
  }
  return length;
}

size_t CHttpFile::Impl::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<Impl*>(user);
  const size_t length = size * count;
  if (self->BufferedSize() >= self->bufferLimit) {
    self->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (self->bodyStart > 0 && self->bodyStart >= self->body.size() / 2) {
    self->body.erase(0, self->bodyStart);
    self->bodyStart = 0;
  }
  self->body.append(data, length);
  self->lastActivity = Clock::now();
  self->NoteArrival(length);
  return length;
}

// curl calls this when a connection is ready, new or reused, just before the request goes out.
// From then on WaitUntil allows the stall time alone.
int CHttpFile::Impl::OnPrereq(void* user, char*, char*, int, int) {
  auto* self = static_cast<Impl*>(user);
  self->connected = true;
  self->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

CHttpFile::CHttpFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CHttpFile::~CHttpFile() = default;

void CHttpFile::SendRequest() { impl_->Send(); }

unsigned CHttpFile::QueryStatusCode() const { return impl_->answer.statusCode; }

std::string CHttpFile::StatusLine() const { return impl_->answer.statusLine; }

int64_t CHttpFile::QueryContentLength() const { return impl_->answer.contentLength; }

// The first field of that name wins, whatever its case. A missing header and an empty one both
// give an empty string.
std::string CHttpFile::QueryHeader(const std::string& name) const {
  for (const auto& [field, value] : impl_->answer.fields) {
    if (EqualsIgnoringCase(field, name)) return value;
  }
  return {};
}

unsigned CHttpFile::QueryHttpVersion() const { return impl_->answer.httpVersion; }

void CHttpFile::AddRequestHeader(const std::string& line) {
  // A header line is one line: a line break in it would start a request of its own.
  if (line.find_first_of("\r\n") != std::string::npos) {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "A header line holds a line break");
  }
  impl_->extraHeaders.push_back(line);
  curl_slist_free_all(impl_->headerList);
  impl_->headerList = nullptr;
}

void CHttpFile::BeginRequest() {
  impl_->Begin();
  // Set only after Begin has returned: if it throws, the next Send starts afresh instead of
  // waiting for a transfer that was never begun.
  impl_->begun = true;
}

char* CHttpFile::ReadString(char* buffer, unsigned n) { return ReadBodyLine(*impl_, buffer, n); }

// Hands out what is buffered without waiting to fill `n`: with 100 bytes there, asking for 4096
// gives 100. For a real buffer and a nonzero `n`, 0 means the end of the body.
unsigned CHttpFile::Read(void* buffer, unsigned n) {
  if (buffer == nullptr || n == 0 || !impl_->WaitForBody()) return 0;
  const size_t take = std::min<size_t>(impl_->BufferedSize(), n);
  std::memcpy(buffer, impl_->Buffered(), take);
  impl_->Consume(take);
  return static_cast<unsigned>(take);
}

// Also true after a failed transfer, and while bytes still wait to be read. Since Close sets done
// as well, sent tells a request that was never made apart.
bool CHttpFile::Received() const { return impl_->sent && impl_->done; }

void CHttpFile::HoldBody(size_t bytes) { impl_->bufferLimit = std::max(impl_->bufferLimit, bytes); }

void CHttpFile::Close() { impl_->Close(); }
