/*
 * Drives the HTTP client against a test server in the same process. A test scripts an answer for a
 * path, opens a request through session, connection and file, reads the body, and then compares it
 * with the script and with the requests the server recorded. Failures reach the caller as
 * CInternetException, from sending as well as from reading, so both steps usually run inside
 * Failure, which turns the exception into a value. InetTest holds the server, session and
 * connection the tests share; the TLS tests build their own, and the exception tests at the end
 * need no server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet/internet.h"
#include "platform/inet/internet_impl.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/support/under_wine.h"

namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Long enough never to fire on a busy machine; tests of the time-out shorten the stall.
constexpr InternetTimeouts PATIENT{milliseconds(10000), milliseconds(10000)};
// Only the second value is shortened, the one that limits a stall, so a scripted stall ends after
// 300 ms.
constexpr InternetTimeouts QUICK_STALL{milliseconds(10000), milliseconds(300)};
// With these flags a redirect is not followed but handed to the caller as the answer.
constexpr unsigned FILE_FLAGS =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT;

// Reads a generated body to its end without keeping it; the bytes are checked on the way.
uint64_t Drain(CHttpFile& file, uint64_t offset = 0, uint64_t limit = UINT64_MAX) {
  // offset is the place in the generated pattern and not in this call, so a body can be read in
  // several calls that carry it on. At most limit bytes are asked for: with 4096 the first read
  // asks for 4096 and a second one only for what is still lacking.
  char block[32768];
  const uint64_t start = offset;
  while (offset - start < limit) {
    const unsigned count = file.Read(
        block, static_cast<unsigned>(std::min<uint64_t>(sizeof block, limit - (offset - start))));
    if (count == 0) break;
    for (unsigned i = 0; i < count; ++i) {
      if (block[i] != PatternByte(offset + i)) {
        ADD_FAILURE() << "wrong byte at " << offset + i;
        // The block with the wrong byte is not counted, so a caller comparing the length fails as
        // well.
        return offset - start;
      }
    }
    offset += count;
  }
  return offset - start;
}

// Gives the highest memory use so far, which never goes down; a test has to take it before and
// after and compare. Linux reports it in KiB already, Windows in bytes.
long PeakRssKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  // Windows needs the size of the structure filled in before the call.
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

// A read may return fewer bytes than asked for, so only 0 counts as the end. An exception passes
// through, and what was read until then is lost.
std::string ReadAll(CHttpFile& file) {
  std::string body;
  char block[32768];
  while (unsigned count = file.Read(block, sizeof block)) body.append(block, count);
  return body;
}

// The exception `action` raised, or nullopt.
std::optional<CInternetException> Failure(const std::function<void()>& action) {
  // Catches this one type only; any other exception passes on to GoogleTest, which reports the
  // test as failed.
  try {
    action();
  } catch (const CInternetException& e) {
    return e;
  }
  return std::nullopt;
}

// Gives at most 1023 bytes, in GBK, and an empty string for an exception without a detail text.
std::string ErrorText(const CInternetException& e) {
  char text[1024];
  e.GetErrorMessage(text, sizeof text);
  return text;
}

ScriptedReply Body(std::string body) {
  ScriptedReply reply;
  reply.body = std::move(body);
  return reply;
}

// Gives each test a fresh server, session and connection, so the counts of requests and
// connections start at zero. A derived fixture passes other time-outs through the constructor.
class InetTest : public ::testing::Test {
 protected:
  explicit InetTest(InternetTimeouts timeouts = PATIENT)
      : session_(CInternetSession::DEFAULT_AGENT, timeouts),
        connection_(session_.GetHttpConnection("127.0.0.1", server_.Port())) {}

  // Takes ownership of the raw pointer that OpenRequest returns. The request is only prepared; it
  // goes out with BeginRequest or SendRequest.
  std::unique_ptr<CHttpFile> Open(const std::string& object,
                                  unsigned flags = INTERNET_FLAG_RELOAD) {
    return std::unique_ptr<CHttpFile>(connection_->OpenRequest("GET", object.c_str(), flags));
  }
  // If SendRequest throws, the file is released on the way out and the caller gets only the
  // exception.
  std::unique_ptr<CHttpFile> Send(const std::string& object,
                                  unsigned flags = INTERNET_FLAG_RELOAD) {
    auto file = Open(object, flags);
    file->SendRequest();
    return file;
  }

  // The order of these three matters: the connection is made from the session and the server's
  // port, so both must exist first, and it is destroyed before either of them.
  HttpTestServer server_;
  CInternetSession session_;
  std::unique_ptr<CHttpConnection> connection_;
};

// Line reads, each body served whole and in pieces of one byte, so that a line also spans
// the pieces as they arrive.
struct LineCase {
  const char* name;
  std::string body;
  // The size passed to ReadString, which includes the terminating zero: 4 allows three bytes of
  // the line.
  unsigned n;
  std::vector<std::optional<std::string>> reads;  // nullopt: the read returns null
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter interface separately because InetTest is already a GoogleTest fixture;
// deriving from TestWithParam as well would bring in the base class twice.
class LineReads : public InetTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineReads, FollowTheLineRules) {
  ScriptedReply whole = Body(GetParam().body);
  ScriptedReply trickled = whole;
  trickled.trickleBytes = 1;
  for (const ScriptedReply& reply : {whole, trickled}) {
    server_.Script("/list.txt", reply);
    auto file = Send("/list.txt");
    // One byte more than the read is told about, filled with a mark that must still be there at
    // the end.
    std::vector<char> buffer(GetParam().n + 1, '#');
    for (const auto& expected : GetParam().reads) {
      const char* line = file->ReadString(buffer.data(), GetParam().n);
      if (!expected) {
        EXPECT_EQ(line, nullptr);
      } else {
        // ASSERT because a null pointer must not be made into a string below.
        ASSERT_EQ(line, buffer.data());
        EXPECT_EQ(std::string(line), *expected);
      }
    }
    EXPECT_EQ(file->ReadString(buffer.data(), GetParam().n), nullptr) << "again after the end";
    EXPECT_EQ(buffer[GetParam().n], '#') << "wrote past n bytes";
  }
}

const std::nullopt_t END = std::nullopt;

// A line feed stays in the result and a carriage return is dropped, but only after it has used up
// its place. With n = 4, "ab\r\n" gives "ab" and then "\n", since the return was the third byte.
// With n = 3, "\r\r\rX" gives an empty string first: two bytes read, both dropped. So an empty
// string is not the end; only null is.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReads,
    ::testing::Values(
        LineCase{"LineFeedKeptCarriageReturnDropped", "a\r\nb\n", 255, {"a\n", "b\n", END}},
        LineCase{"CarriageReturnDroppedAnywhere", "x\ry\r\r\nz\r", 255, {"xy\n", "z", END}},
        LineCase{"EmptyBody", "", 255, {END}},
        LineCase{"LastLineWithoutLineFeed", "one\nlast", 255, {"one\n", "last", END}},
        LineCase{"EmptyLines", "\n\n", 255, {"\n", "\n", END}},
        LineCase{"LongerLineGoesOnAtTheNextRead", "abcdefg\n", 4, {"abc", "def", "g\n", END}},
        LineCase{"LineOfNMinusOneBytes", "abc\nd", 5, {"abc\n", "d", END}},
        LineCase{"LineOfNBytes", "abcd\n", 5, {"abcd", "\n", END}},
        LineCase{"CarriageReturnCountsAgainstTheLimit", "ab\r\n", 4, {"ab", "\n", END}},
        LineCase{"OnlyCarriageReturnsInOneRead", "\r\r\rX", 3, {"", "X", END}},
        LineCase{"BytesPassUnchanged",
                 "\xD6\xD0\x81\x5C\t\x01\xFF\n",
                 255,
                 {"\xD6\xD0\x81\x5C\t\x01\xFF\n", END}}),
    RowName<&LineCase::name>());

TEST_F(InetTest, BlockReadsReturnTheWholeBodyThenZero) {
  ScriptedReply reply;
  // 1048699 bytes: 32 full blocks of 32768 and a last one of 123, so the end does not fall on a
  // block's border.
  reply.generatedLength = (1 << 20) + 123;
  server_.Script("/big.mz", reply);
  auto file = Send("/big.mz", FILE_FLAGS);
  const std::string body = ReadAll(*file);
  ASSERT_EQ(body.size(), *reply.generatedLength);
  for (size_t i = 0; i < body.size(); ++i) {
    ASSERT_EQ(body[i], PatternByte(i)) << "at " << i;
  }
  char byte;
  EXPECT_EQ(file->Read(&byte, 1), 0u);
}

// The first request uses the default flag INTERNET_FLAG_RELOAD and the second none, which shows
// that this flag alone brings the two no-cache headers.
TEST_F(InetTest, RequestCarriesVersionAgentAndNoCacheHeaders) {
  server_.Script("/patchinfo/patchlist.txt", Body("list"));
  Send("/patchinfo/patchlist.txt");
  Send("/patchinfo/patchlist.txt", 0);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& reload = requests[0];
  EXPECT_EQ(reload.requestLine, "GET /patchinfo/patchlist.txt HTTP/1.0");
  EXPECT_EQ(reload.Header("user-agent"), "VELK - Patch Client");
  EXPECT_EQ(reload.Header("pragma"), "no-cache");
  EXPECT_EQ(reload.Header("cache-control"), "no-cache");
  EXPECT_EQ(reload.Header("host"), "127.0.0.1:" + std::to_string(server_.Port()));
  // libcurl sends an Accept header unless told otherwise, so its absence has to be arranged by the
  // client.
  EXPECT_EQ(reload.Header("accept"), std::nullopt);
  EXPECT_EQ(requests[1].Header("pragma"), std::nullopt);
  EXPECT_EQ(requests[1].Header("cache-control"), std::nullopt);
}

// The backslash becomes a slash, "/./" goes, "x/.." cancels out, and the part after # is not sent.
// Spaces and the two GBK bytes are escaped one byte at a time, without a change to UTF-8. No
// answer is scripted: the server's 404 does not matter, as only the request is examined.
TEST_F(InetTest, ObjectIsCanonicalisedOnTheWire) {
  Send("/data\\a b/./x/../\xD6\xD0.txt?q=1 2#part");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/data/a%20b/%D6%D0.txt?q=1%202");
  EXPECT_EQ(requests[0].path, "/data/a b/\xD6\xD0.txt");
}

// An HTTP error is not an exception: SendRequest returns normally, and the caller has to ask for
// the status, which is 0 until then. Without that check the error page would be taken for the
// file.
TEST_F(InetTest, ErrorStatusIsReportedAndItsPageReadAsTheBody) {
  auto file = Open("/missing.txt");
  EXPECT_EQ(file->QueryStatusCode(), 0u);
  file->SendRequest();
  EXPECT_EQ(file->QueryStatusCode(), 404u);
  EXPECT_EQ(file->StatusLine(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(ReadAll(*file), HttpTestServer::NOT_FOUND_BODY);
}

TEST_F(InetTest, TwoOpenRequestsAreReadAlternately) {
  // The manifest is larger than what a request buffers, so it is held back while the files
  // are fetched and must go on where it stopped.
  std::string manifest;
  // About 500 KB in all, read below line by line.
  for (int i = 0; i < 40000; ++i) manifest += "entry " + std::to_string(i) + "\r\n";
  server_.Script("/Update.lst", Body(manifest));
  ScriptedReply file;
  file.generatedLength = 300000;
  server_.Script("/file.mz", file);

  auto list = Send("/Update.lst");
  char line[1024];
  for (int i = 0; i < 40000; ++i) {
    ASSERT_NE(list->ReadString(line, sizeof line), nullptr) << i;
    ASSERT_EQ(std::string(line), "entry " + std::to_string(i) + "\n");
    // True for 0, 4000 and so on up to 36000, ten times in all, which is the count of downloads
    // expected at the end.
    if (i % 4000 == 0) {
      auto download = Send("/file.mz", FILE_FLAGS);
      EXPECT_EQ(ReadAll(*download).size(), *file.generatedLength);
    }
  }
  EXPECT_EQ(list->ReadString(line, sizeof line), nullptr);
  EXPECT_EQ(server_.RequestCount("/file.mz"), 10u);
}

TEST_F(InetTest, SequentialRequestsReuseTheConnection) {
  server_.Script("/a", Body("first"));
  server_.Script("/b", Body("second"));
  // The file is a temporary, read to its end and destroyed with this statement, so its connection
  // is free when the next request starts.
  EXPECT_EQ(ReadAll(*Send("/a")), "first");
  EXPECT_EQ(ReadAll(*Send("/b")), "second");
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

// The client's own downloads may use a newer HTTP than the requests whose form is fixed; on plain
// HTTP that is HTTP/1.1, where keep-alive needs no asking.
struct VersionCase {
  const char* name;
  unsigned flags;
  const char* requestLine;
  // nullopt: the header must be absent.
  std::optional<std::string> connectionHeader;
  unsigned version;  // of the answer: the test server answers HTTP/1.1 to either
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class RequestVersions : public InetTest, public ::testing::WithParamInterface<VersionCase> {};

// The version asked for is in the request line, while QueryHttpVersion gives that of the answer;
// 11 stands for HTTP/1.1. That is why a request sent as HTTP/1.0 also reports 11 here.
TEST_P(RequestVersions, FollowTheRequestsKind) {
  server_.Script("/f.mz", Body("body"));
  auto file = Send("/f.mz", GetParam().flags);
  EXPECT_EQ(ReadAll(*file), "body");
  EXPECT_EQ(file->QueryHttpVersion(), GetParam().version);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, GetParam().requestLine);
  EXPECT_EQ(requests[0].Header("connection"), GetParam().connectionHeader);
  EXPECT_EQ(requests[0].Header("cache-control"), "no-cache");
}

// HTTP/1.0 closes after each answer unless keep-alive is asked for, so the fixed form carries the
// header, while HTTP/1.1 keeps the connection open by default.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestVersions,
    ::testing::Values(VersionCase{"FixedForm", FILE_FLAGS, "GET /f.mz HTTP/1.0", "keep-alive", 11},
                      VersionCase{"OwnDownload", FILE_FLAGS | INTERNET_FLAG_MULTIPLEX,
                                  "GET /f.mz HTTP/1.1", std::nullopt, 11}),
    RowName<&VersionCase::name>());

// A body that waits for its reader pauses its transfer at the usual bound, which holds its
// HTTP/1.1 connection still while the reader is busy with another request; a body held whole
// comes in meanwhile.
TEST_F(InetTest, HeldBodyComesWholeWhileTheReaderReadsAnother) {
  const std::string first(8 << 20, 'a');
  std::string second(1 << 20, '\0');
  // Multiplying by 7 steps through all 256 byte values before repeating, so a piece lost or put in
  // the wrong place changes the comparison.
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>(i * 7);
  server_.Script("/first", Body(first));
  server_.Script("/second", Body(second));
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held whole" : "usual bound");
    auto a = Open("/first", FILE_FLAGS);
    auto b = Open("/second", FILE_FLAGS);
    // The limit given is the length of the body, so all of it fits; it is set before the request
    // begins.
    if (held) b->HoldBody(second.size());
    a->BeginRequest();
    b->BeginRequest();
    a->SendRequest();
    EXPECT_EQ(ReadAll(*a), first);
    // The heart of the test: both transfers began together and only the first was read. The
    // second, an eighth of its size, has arrived in full when it is held whole, and is still
    // incomplete at the usual bound.
    EXPECT_EQ(b->Received(), held);
    b->SendRequest();
    EXPECT_EQ(ReadAll(*b), second);
  }
}

// Requests begun together on one connection object open a connection each; those connections
// stay for the next burst, even when the requests in between come one at a time.
TEST_F(InetTest, KeptConnectionsOutlastALullBetweenBursts) {
  server_.Script("/f", Body("body"));
  // Begins all eight requests before waiting for any, which forces them to overlap. The files go
  // at the end of the call, after their bodies were read, leaving their connections idle.
  const auto burst = [&] {
    std::vector<std::unique_ptr<CHttpFile>> files;
    for (int i = 0; i < 8; ++i) {
      files.push_back(Open("/f", FILE_FLAGS));
      files.back()->BeginRequest();
    }
    for (auto& file : files) {
      file->SendRequest();
      EXPECT_EQ(ReadAll(*file), "body");
    }
  };
  burst();
  const size_t opened = server_.ConnectionCount();
  // With a single connection the comparison at the end would hold even if none were kept.
  ASSERT_GT(opened, 1u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadAll(*Send("/f", FILE_FLAGS)), "body");
  burst();
  // The six requests between the bursts each needed one connection only; the others must not have
  // been closed meanwhile, or the second burst would have opened new ones.
  EXPECT_EQ(server_.ConnectionCount(), opened);
}

struct RedirectCase {
  const char* name;
  int status;
  bool absolute;
  unsigned flags;
  // The status of the last answer received: the target's when the redirect is followed, otherwise
  // the redirect's own.
  unsigned expectedStatus;
  bool reachesTarget;
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class Redirects : public InetTest, public ::testing::WithParamInterface<RedirectCase> {};

// When the redirect is not followed, its own page can be read as the body, and the target must not
// have been asked for at all.
TEST_P(Redirects, AreFollowedUnlessTheRequestSaysNot) {
  const std::string location = GetParam().absolute ? server_.BaseUrl() + "/new" : "/new";
  server_.Redirect("/old", GetParam().status, location);
  server_.Script("/new", Body("new content"));
  auto file = Send("/old", GetParam().flags);
  EXPECT_EQ(file->QueryStatusCode(), GetParam().expectedStatus);
  const std::string body = ReadAll(*file);
  if (GetParam().reachesTarget) {
    EXPECT_EQ(body, "new content");
  } else {
    EXPECT_THAT(body, HasSubstr("Moved to /new"));
  }
  EXPECT_EQ(server_.RequestCount("/new"), GetParam().reachesTarget ? 1u : 0u);
}

// The five redirect codes are all followed, with relative and with absolute locations. The last
// row shows that INTERNET_FLAG_NO_AUTO_REDIRECT is enough by itself, without the other flags of a
// file download.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redirects,
    ::testing::Values(RedirectCase{"Moved", 301, false, INTERNET_FLAG_RELOAD, 200, true},
                      RedirectCase{"Found", 302, false, INTERNET_FLAG_RELOAD, 200, true},
                      RedirectCase{"SeeOther", 303, true, INTERNET_FLAG_RELOAD, 200, true},
                      RedirectCase{"Temporary", 307, false, INTERNET_FLAG_RELOAD, 200, true},
                      RedirectCase{"Permanent", 308, true, INTERNET_FLAG_RELOAD, 200, true},
                      RedirectCase{"NotFollowedForFiles", 302, false, FILE_FLAGS, 302, false},
                      RedirectCase{"NotFollowedAlone", 301, false, INTERNET_FLAG_NO_AUTO_REDIRECT,
                                   301, false}),
    RowName<&RedirectCase::name>());

TEST_F(InetTest, RedirectsStopAfterTenAndAtOtherSchemes) {
  // Makes a chain from /r0 to /r11 with eleven steps. Starting at /r1 leaves ten, which are
  // allowed; starting at /r0 takes all eleven and is refused.
  for (int i = 0; i < 11; ++i)
    server_.Redirect("/r" + std::to_string(i), 302, "/r" + std::to_string(i + 1));
  server_.Script("/r11", Body("end"));
  EXPECT_EQ(ReadAll(*Send("/r1")), "end");  // ten redirects

  auto tooMany = Failure([&] { Send("/r0"); });
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->ErrorCode(), ERROR_HTTP_REDIRECT_FAILED);

  server_.Redirect("/ftp", 302, "ftp://127.0.0.1/file");
  auto otherScheme = Failure([&] { Send("/ftp"); });
  ASSERT_TRUE(otherScheme);
  EXPECT_EQ(otherScheme->ErrorCode(), ERROR_HTTP_REDIRECT_FAILED);
  // The message names the address that was not followed.
  EXPECT_THAT(ErrorText(*otherScheme), HasSubstr("ftp://127.0.0.1/file"));
}

// UnusedPort gives a port to which nothing answers, and names under .invalid are reserved never to
// resolve, so both failures come about without any outside server.
TEST_F(InetTest, UnreachableServersRaiseWithText) {
  struct {
    const char* host;
    uint16_t port;
    uint32_t code;
    const char* summary;
  } const cases[] = {
      {"127.0.0.1", UnusedPort(), ERROR_INTERNET_CANNOT_CONNECT, "无法连接到服务器\n"},
      {"no-such-host.invalid", 80, ERROR_INTERNET_NAME_NOT_RESOLVED,
       "找不到服务器（无法解析服务器名称）\n"}};
  for (const auto& c : cases) {
    std::unique_ptr<CHttpConnection> connection(session_.GetHttpConnection(c.host, c.port));
    std::unique_ptr<CHttpFile> file(
        connection->OpenRequest("GET", "/patchinfo/patchlist.txt", INTERNET_FLAG_RELOAD));
    auto failure = Failure([&] { file->SendRequest(); });
    ASSERT_TRUE(failure) << c.host;
    EXPECT_EQ(failure->ErrorCode(), c.code) << ErrorText(*failure);
    // The source holds UTF-8 while the client's messages are GBK, so the expected text is
    // converted before it is compared.
    EXPECT_THAT(ErrorText(*failure), StartsWith(*Utf8ToGbk(c.summary)));
    EXPECT_THAT(ErrorText(*failure), HasSubstr(c.host));
  }
  // A name that would change where the URL leads is refused, not sent.
  for (const char* server : {"", "evil.example/x?", "user@evil.example", "a b", "h\r\nX: y"}) {
    auto refused = Failure([&] { delete session_.GetHttpConnection(server, 80); });
    ASSERT_TRUE(refused) << server;
    EXPECT_EQ(refused->ErrorCode(), ERROR_INTERNET_INVALID_URL);
  }
}

// How a body ends: whole, cut, reset, stalled. A cut without a Content-Length cannot be told
// from the end of the body.
struct EndingCase {
  const char* name;
  ScriptedReply reply;
  std::string expectedBody;  // when no error is expected
  int64_t announcedLength;   // when no error is expected
  uint32_t expectedError;    // 0: none
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// Starts from a whole answer of 10000 bytes and lets each row change only what makes its ending
// special.
ScriptedReply Ending(std::function<void(ScriptedReply&)> adjust) {
  ScriptedReply reply = Body(std::string(10000, 'x'));
  adjust(reply);
  return reply;
}

class BodyEndings : public InetTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  BodyEndings() : InetTest(QUICK_STALL) {}
};

// Both steps share one Failure because the error may come up at either: a stall before the body
// may already show while sending, a cut only while reading. body is assigned only when ReadAll
// returns, so a part read before an exception is dropped.
TEST_P(BodyEndings, EndOrRaise) {
  if (GetParam().reply.resetOnCut && UnderWine()) {
    GTEST_SKIP() << "Wine ends a socket closed with a zero linger with a FIN, not a reset";
  }
  server_.Script("/body", GetParam().reply);
  auto file = Open("/body", FILE_FLAGS);
  std::string body;
  auto failure = Failure([&] {
    file->SendRequest();
    body = ReadAll(*file);
  });
  if (GetParam().expectedError == 0) {
    // The message is built only if the expectation fails, and only then is there an exception to
    // dereference.
    EXPECT_FALSE(failure) << ErrorText(*failure);
    EXPECT_EQ(body, GetParam().expectedBody);
    // -1 when the server announced no length.
    EXPECT_EQ(file->QueryContentLength(), GetParam().announcedLength);
  } else {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->ErrorCode(), GetParam().expectedError) << ErrorText(*failure);
    EXPECT_THAT(ErrorText(*failure), HasSubstr("127.0.0.1:" + std::to_string(server_.Port())));
  }
}

// The trickled row sends 500 bytes in five pieces about 20 ms apart: each gap is far below the 300
// ms limit, which measures silence and not the whole transfer. Cutting at 4000 of 10000 announced
// bytes is an error, but without an announced length the same cut passes for a shorter body.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyEndings,
    ::testing::Values(
        EndingCase{"WholeWithLength", Ending([](auto&) {}), std::string(10000, 'x'), 10000, 0},
        EndingCase{"WholeEndedByClose", Ending([](auto& r) { r.sendContentLength = false; }),
                   std::string(10000, 'x'), -1, 0},
        EndingCase{"CutWithoutLengthLooksWhole", Ending([](auto& r) {
                     r.sendContentLength = false;
                     r.cutAfter = 4000;
                   }),
                   std::string(4000, 'x'), -1, 0},
        EndingCase{"SlowTrickleWithinTheTimeOut", Ending([](auto& r) {
                     r.body.resize(500);
                     r.trickleBytes = 100;
                     r.trickleDelay = milliseconds(20);
                   }),
                   std::string(500, 'x'), 500, 0},
        EndingCase{"CutAgainstLength", Ending([](auto& r) { r.cutAfter = 4000; }), "", 0,
                   ERROR_INTERNET_CONNECTION_ABORTED},
        EndingCase{"Reset", Ending([](auto& r) {
                     r.cutAfter = 4000;
                     r.resetOnCut = true;
                   }),
                   "", 0, ERROR_INTERNET_CONNECTION_RESET},
        EndingCase{"StallBeforeTheBody",
                   Ending([](auto& r) { r.stallBefore = milliseconds(60000); }), "", 0,
                   ERROR_INTERNET_TIMEOUT},
        EndingCase{"StallInTheBody", Ending([](auto& r) { r.stallAfter = 4000; }), "", 0,
                   ERROR_INTERNET_TIMEOUT}),
    RowName<&EndingCase::name>());

// The minimum rate over a window of 400 ms of waiting. A reader that holds itself back (as the
// player's rate cap does) is never the server's fault.
struct SlowCase {
  const char* name;
  ScriptedReply reply;
  uint64_t minimumRate;      // bytes a second
  bool byLines;              // read line by line (the manifest) rather than by blocks
  milliseconds readerPause;  // the reader rests this long after each read
  bool refused;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

// Puts a line feed at 40, 81, 122 and so on, so that reading by lines gets lines of 41 bytes and a
// shorter rest. The body then leaves in pieces of the given size, with a delay between them.
ScriptedReply Trickled(size_t size, size_t piece, milliseconds delay) {
  ScriptedReply reply = Body(std::string(size, 'x'));
  for (size_t i = 40; i < size; i += 41) reply.body[i] = '\n';
  reply.trickleBytes = piece;
  reply.trickleDelay = delay;
  return reply;
}

class SlowAnswers : public InetTest, public ::testing::WithParamInterface<SlowCase> {
 protected:
  // The parameter can be used here because GoogleTest sets it before it builds the fixture. The
  // last two values are the minimum rate and the window of 400 ms over which it is measured.
  SlowAnswers()
      : InetTest({milliseconds(10000), milliseconds(10000), GetParam().minimumRate,
                  milliseconds(400)}) {}
};

TEST_P(SlowAnswers, FallingBelowTheMinimumRateFailsTheRead) {
  const SlowCase& c = GetParam();
  server_.Script("/slow", c.reply);
  auto file = Open("/slow", FILE_FLAGS);
  std::string body;
  auto failure = Failure([&] {
    file->SendRequest();
    char block[32768];
    for (;;) {
      if (c.byLines) {
        if (file->ReadString(block, sizeof block) == nullptr) break;
        body += block;
      } else {
        const unsigned count = file->Read(block, sizeof block);
        if (count == 0) break;
        body.append(block, count);
      }
      // The pause lies outside the read, so the client is not waiting for the server during it and
      // must not count it.
      if (c.readerPause.count() > 0) std::this_thread::sleep_for(c.readerPause);
    }
  });
  if (c.refused) {
    // On failure shows how much came through although the answer should have been refused.
    ASSERT_TRUE(failure) << "read whole: " << body.size() << " bytes";
    EXPECT_EQ(failure->ErrorCode(), ERROR_INTERNET_TIMEOUT);
    EXPECT_THAT(ErrorText(*failure), HasSubstr("bytes a second came for 400 ms"));
  } else {
    EXPECT_FALSE(failure) << ErrorText(*failure);
    EXPECT_EQ(body, c.reply.body);
  }
}

// One byte every 50 ms is 20 bytes a second against the 2000 required, though no gap comes near
// the stall limit. 100 bytes every 20 ms make about 5000, which passes. The slow reader takes at
// most 32768 bytes per 25 ms, about 1.3 million a second against a minimum of 10 million, and
// still gets the whole body. In the third row 20000 bytes come at once and then nothing: the early
// surplus must not be averaged into the later silence.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlowAnswers,
    ::testing::Values(
        SlowCase{"LinesTrickledNeverStallingAreRefused", Trickled(100, 1, milliseconds(50)), 2000,
                 true, milliseconds(0), true},
        SlowCase{"BlocksTrickledNeverStallingAreRefused", Trickled(100, 1, milliseconds(50)), 2000,
                 false, milliseconds(0), true},
        SlowCase{"ManyBytesAtFirstBuyNoTimeLater",
                 [] {
                   ScriptedReply reply = Body(std::string(20100, 'x'));
                   reply.stallAfter = 20000;  // within the stall time-out of 10 s
                   return reply;
                 }(),
                 2000, false, milliseconds(0), true},
        SlowCase{"AServerAboveTheMinimumIsRead", Trickled(3000, 100, milliseconds(20)), 2000, true,
                 milliseconds(0), false},
        SlowCase{"AReaderSlowerThanTheMinimumIsNoFault", Body(std::string(600 * 1024, 'y')),
                 10'000'000, false, milliseconds(25), false}),
    RowName<&SlowCase::name>());

struct TlsCase {
  const char* name;
  HttpTestServer::TlsOptions::Certificate certificate;
  bool trustTestAuthority;
  bool accepted;
  bool strictAlpn = false;
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class Tls : public ::testing::TestWithParam<TlsCase> {};

// Needs a server of its own, since the fixture's speaks plain HTTP. The connection is made to the
// name localhost, because the certificate is checked against the name asked for.
TEST_P(Tls, OnlyAValidCertificateOfATrustedAuthorityIsAccepted) {
  if (!GetParam().trustTestAuthority && UnderWine()) {
    // Without a file of authorities the system's Schannel checks the certificate; Wine's does
    // not, and takes any.
    GTEST_SKIP() << "Wine's Schannel does not check a certificate against the system's store";
  }
  HttpTestServer server(HttpTestServer::TlsOptions{GetParam().certificate, GetParam().strictAlpn});
  server.Script("/secure.txt", Body("secret"));
  CInternetSession session(CInternetSession::DEFAULT_AGENT, PATIENT,
                           GetParam().trustTestAuthority ? server.CaFile() : std::string());
  std::unique_ptr<CHttpConnection> connection(
      session.GetHttpConnection("localhost", server.Port(), true));
  std::unique_ptr<CHttpFile> file(
      connection->OpenRequest("GET", "/secure.txt", INTERNET_FLAG_RELOAD));
  std::string body;
  auto failure = Failure([&] {
    file->SendRequest();
    body = ReadAll(*file);
  });
  if (GetParam().accepted) {
    EXPECT_FALSE(failure) << ErrorText(*failure);
    EXPECT_EQ(body, "secret");
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "GET /secure.txt HTTP/1.0");
  } else {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->ErrorCode(), ERROR_INTERNET_SECURITY_FAILURE) << ErrorText(*failure);
    EXPECT_FALSE(ErrorText(*failure).empty());
    // The handshake failed before the request was sent, so the server has not even seen the path.
    EXPECT_EQ(server.RequestCount("/secure.txt"), 0u);
  }
}

using Certificate = HttpTestServer::TlsOptions::Certificate;

// The fifth row uses the same certificate as the first and differs only in whether its authority
// is trusted, so trust alone decides between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tls,
    ::testing::Values(TlsCase{"Valid", Certificate::VALID, true, true},
                      TlsCase{"WrongHost", Certificate::WRONG_HOST, true, false},
                      TlsCase{"Expired", Certificate::EXPIRED, true, false},
                      TlsCase{"UnknownAuthority", Certificate::UNKNOWN_AUTHORITY, true, false},
                      TlsCase{"TestAuthorityNotTrusted", Certificate::VALID, false, false},
                      TlsCase{"ValidWithStrictAlpn", Certificate::VALID, true, true, true}),
    RowName<&TlsCase::name>());

TEST(TlsRedirect, NeverLeadsFromHttpsToHttp) {
  HttpTestServer plain;
  plain.Script("/x", Body("plain"));
  HttpTestServer secure(HttpTestServer::TlsOptions{});
  secure.Redirect("/down", 302, plain.BaseUrl() + "/x");
  // The secure server's authority is trusted here, so the handshake succeeds and the refusal can
  // only come from the redirect.
  CInternetSession session(CInternetSession::DEFAULT_AGENT, PATIENT, secure.CaFile());
  std::unique_ptr<CHttpConnection> connection(
      session.GetHttpConnection("localhost", secure.Port(), true));
  std::unique_ptr<CHttpFile> file(connection->OpenRequest("GET", "/down", INTERNET_FLAG_RELOAD));
  auto failure = Failure([&] { file->SendRequest(); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->ErrorCode(), ERROR_HTTP_REDIRECT_FAILED);
  // The plain server runs and has the page ready; no request may have reached it.
  EXPECT_EQ(plain.RequestCount("/x"), 0u);
}

#ifndef _WIN32
// Windows takes the system's proxy settings (WinHTTP's per-user configuration), not these.
TEST_F(InetTest, ProxyIsTakenFromTheEnvironment) {
  // The test server plays the proxy: it gets the absolute URL in the request line.
  server_.Script("/patchinfo/patchlist.txt", Body("through the proxy"));
  setenv("http_proxy", server_.BaseUrl().c_str(), 1);
  // This name cannot be resolved, so an answer proves that the request went to the proxy, which
  // resolves names itself.
  std::unique_ptr<CHttpConnection> connection(
      session_.GetHttpConnection("patch.example.invalid", 80));
  std::unique_ptr<CHttpFile> file(
      connection->OpenRequest("GET", "/patchinfo/patchlist.txt", INTERNET_FLAG_RELOAD));
  std::string body;
  auto failure = Failure([&] {
    file->SendRequest();
    body = ReadAll(*file);
  });
  // Comes before the ASSERT, which may leave the test, so that later tests do not go through a
  // proxy that is gone. Failure has caught a client exception by then, so this line is reached in
  // that case too.
  unsetenv("http_proxy");
  ASSERT_FALSE(failure) << ErrorText(*failure);
  EXPECT_EQ(body, "through the proxy");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].requestLine,
            "GET http://patch.example.invalid/patchinfo/patchlist.txt HTTP/1.0");
}
#endif

// Reads 50 blocks of 4096 bytes from a 1 GiB body, lets a second request run 128 MiB through the
// same connection object, and then reads 50 more. Drain carries the offset on, so bytes lost or
// repeated across the pause would also show.
TEST_F(InetTest, SlowReaderOfAHugeBodyKeepsMemoryBounded) {
  ScriptedReply huge;
  huge.generatedLength = uint64_t{1} << 30;
  server_.Script("/huge.mz", huge);
  ScriptedReply other;
  other.generatedLength = 128 << 20;
  server_.Script("/other.mz", other);

  const long before = PeakRssKiB();
  auto slow = Send("/huge.mz", FILE_FLAGS);
  uint64_t offset = 0;
  const auto readSlowly = [&] {
    for (int i = 0; i < 50; ++i) {
      offset += Drain(*slow, offset, 4096);
      std::this_thread::sleep_for(milliseconds(2));
    }
  };
  readSlowly();
  // A second request on the connection keeps curl busy while the slow body waits: what the
  // slow request does not hold back would pile up here, at the speed of the loopback.
  auto fast = Send("/other.mz", FILE_FLAGS);
  EXPECT_EQ(Drain(*fast), *other.generatedLength);
  readSlowly();
  EXPECT_EQ(offset, 100u * 4096);
  const long growthKiB = PeakRssKiB() - before;
  RecordProperty("peak_rss_growth_kib", std::to_string(growthKiB));
  // 32 MiB is a quarter of the second body and a small part of the first, so keeping either in
  // memory would go over it.
  EXPECT_LT(growthKiB, 32 * 1024) << "peak RSS grew by " << growthKiB << " KiB";
}

// Takes the place of the message box: keeps text and type for the test and answers OK at once, so
// nothing waits for a click.
class RecordingPresenter : public MessagePresenter {
 public:
  int Show(const std::string& gbkText, unsigned type) override {
    shown.emplace_back(gbkText, type);
    return BOX_ID_OK;
  }
  std::vector<std::pair<std::string, unsigned>> shown;
};

TEST(InternetException, TextIsCutToTheBufferAndNoTextGivesNothing) {
  const CInternetException longText(ERROR_INTERNET_TIMEOUT, std::string(2000, 'a'));
  const std::string summary = *Utf8ToGbk("连接服务器超时\n");
  char buffer[1024];
  ASSERT_TRUE(longText.GetErrorMessage(buffer, sizeof buffer));
  // 1024 bytes leave 1023 for text. The summary takes 15 of them, seven characters of two bytes
  // and a line feed, so 1008 letters of the detail remain.
  EXPECT_EQ(std::string(buffer), summary + std::string(1023 - summary.size(), 'a'));
  // Seven bytes hold three characters of two bytes, never half of the fourth.
  char small[8];
  ASSERT_TRUE(longText.GetErrorMessage(small, sizeof small));
  EXPECT_EQ(std::string(small), *Utf8ToGbk("连接服"));

  const CInternetException noText(ERROR_INTERNET_TIMEOUT, "");
  // Shows that the buffer is really emptied and does not just happen to hold a zero. Without a
  // detail text not even the summary is given.
  buffer[0] = 'x';
  EXPECT_FALSE(noText.GetErrorMessage(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
}

// Three reports but two boxes: the exception without a text shows none. The long text is cut to
// 1023 bytes, as in GetErrorMessage.
TEST(InternetException, ReportShowsTheTextInAnErrorBoxOrNothing) {
  RecordingPresenter recorder;
  MessagePresenter* previous = SetMessagePresenter(&recorder);
  ReportInternetException(CInternetException(ERROR_INTERNET_CANNOT_CONNECT, "connect() refused"));
  ReportInternetException(CInternetException(ERROR_INTERNET_CANNOT_CONNECT, ""));
  ReportInternetException(
      CInternetException(ERROR_INTERNET_CANNOT_CONNECT, std::string(3000, 'b')));
  // The recorder lives on this function's stack, so the former presenter has to be back before the
  // function ends; doing it before the first ASSERT covers an early exit too.
  SetMessagePresenter(previous);
  ASSERT_EQ(recorder.shown.size(), 2u);
  const std::string summary = *Utf8ToGbk("无法连接到服务器\n");
  EXPECT_EQ(recorder.shown[0].first, summary + "connect() refused");
  EXPECT_EQ(recorder.shown[0].second, BOX_OK | BOX_ICON_ERROR);
  EXPECT_EQ(recorder.shown[1].first, summary + std::string(1023 - summary.size(), 'b'));
}

// What the player reads: the kind of failure in Chinese (GBK, as every text the client shows),
// then the technical detail on a line of its own.
struct KindCase {
  const char* name;
  CURLcode curlCode;
  uint32_t code;
  // In UTF-8 and without the line feed, both of which the test adds or converts.
  const char* summary;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class ErrorKinds : public ::testing::TestWithParam<KindCase> {};

// Calls CurlFailure directly with a libcurl code, so kinds that are hard to provoke over a network
// are covered as well. The text is the summary, a line feed, then the server and the library's own
// words joined by a colon.
TEST_P(ErrorKinds, AreSummedUpInChineseBeforeTheDetail) {
  const KindCase& c = GetParam();
  const CInternetException e = CurlFailure(c.curlCode, "127.0.0.1:8080", "the library's detail");
  EXPECT_EQ(e.ErrorCode(), c.code);
  EXPECT_EQ(ErrorText(e), *Utf8ToGbk(c.summary) + "\n127.0.0.1:8080: the library's detail");
}

// One libcurl code for each kind. Running out of memory has no kind of its own here and comes out
// as the general internal error.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorKinds,
    ::testing::Values(
        KindCase{"Timeout", CURLE_OPERATION_TIMEDOUT, ERROR_INTERNET_TIMEOUT, "连接服务器超时"},
        KindCase{"InvalidUrl", CURLE_URL_MALFORMAT, ERROR_INTERNET_INVALID_URL, "服务器地址无效"},
        KindCase{"NameNotResolved", CURLE_COULDNT_RESOLVE_HOST, ERROR_INTERNET_NAME_NOT_RESOLVED,
                 "找不到服务器（无法解析服务器名称）"},
        KindCase{"CannotConnect", CURLE_COULDNT_CONNECT, ERROR_INTERNET_CANNOT_CONNECT,
                 "无法连接到服务器"},
        KindCase{"Aborted", CURLE_PARTIAL_FILE, ERROR_INTERNET_CONNECTION_ABORTED,
                 "连接中断，服务器的回应不完整"},
        KindCase{"Reset", CURLE_RECV_ERROR, ERROR_INTERNET_CONNECTION_RESET,
                 "与服务器的连接被重置"},
        KindCase{"Security", CURLE_PEER_FAILED_VERIFICATION, ERROR_INTERNET_SECURITY_FAILURE,
                 "无法建立安全连接"},
        KindCase{"InvalidAnswer", CURLE_GOT_NOTHING, ERROR_HTTP_INVALID_SERVER_RESPONSE,
                 "服务器的回应无效"},
        KindCase{"Redirect", CURLE_TOO_MANY_REDIRECTS, ERROR_HTTP_REDIRECT_FAILED,
                 "无法跟随服务器的转向"},
        KindCase{"Other", CURLE_OUT_OF_MEMORY, ERROR_INTERNET_INTERNAL_ERROR, "网络请求失败"}),
    RowName<&KindCase::name>());

}  // namespace
