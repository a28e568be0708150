#include <gtest/gtest.h>

#include <string>

#include "platform/inet/internet.h"
#include "platform/inet/system_proxy.h"
#include "tests/support/row_names.h"

namespace {

struct SplitCase {
  const char* label;
  const char* url;
  int service;
  std::string server;
  std::string object;
  // The scheme's default, 80 or 443, where the URL names no port or has nothing after the colon.
  uint16_t port;
};

// GoogleTest finds this overload by argument type and names a failing row by its URL.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

class UrlSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UrlSplit, GivesServerObjectAndPort) {
  ParsedUrl parsed;
  // ASSERT rather than EXPECT, so a refused URL ends the test before its unfilled fields are
  // compared.
  ASSERT_TRUE(AfxParseURL(GetParam().url, parsed));
  EXPECT_EQ(parsed.service, GetParam().service);
  EXPECT_EQ(parsed.server, GetParam().server);
  EXPECT_EQ(parsed.object, GetParam().object);
  EXPECT_EQ(parsed.port, GetParam().port);
}

constexpr int HTTP = INTERNET_SERVICE_HTTP;
constexpr int HTTPS = INTERNET_SERVICE_HTTPS;

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSplit,
    ::testing::Values(
        SplitCase{"Http", "http://patch.example.com/patchinfo/patchlist.txt", HTTP,
                  "patch.example.com", "/patchinfo/patchlist.txt", 80},
        SplitCase{"Https", "https://patch.example.com/Update.lst", HTTPS, "patch.example.com",
                  "/Update.lst", 443},
        SplitCase{"UpperCaseSchemeAndHostWithPort", "HTTP://Patch.Example.COM:8080/Data/A.TXT",
                  HTTP, "patch.example.com", "/Data/A.TXT", 8080},
        SplitCase{"NoPath", "http://h", HTTP, "h", "/", 80},
        SplitCase{"EmptyPort", "http://h:/x", HTTP, "h", "/x", 80},
        SplitCase{"SurroundingWhiteSpace", "  http://h/x \r\n", HTTP, "h", "/x", 80},
        SplitCase{"UserAndPassword", "http://user:secret@h:81/x", HTTP, "h", "/x", 81},
        SplitCase{"Ipv6Literal", "http://[::1]:8080/x", HTTP, "::1", "/x", 8080},
        // Unsafe bytes before "?" are escaped; an existing escape stays as it is.
        SplitCase{"SpaceEscapedEscapeKept", "http://h/a b/c%20d.txt", HTTP, "h", "/a%20b/c%20d.txt",
                  80},
        SplitCase{"UnsafeBytesEscaped", "http://h/\"<>^`{|}\x7F\ta", HTTP, "h",
                  "/%22%3C%3E%5E%60%7B%7C%7D%7F%09a", 80},
        SplitCase{"BrokenEscapesKept", "http://h/%zz%4", HTTP, "h", "/%zz%4", 80},
        // GBK: each byte escaped, the trail byte 0x5C ("\") kept with its character.
        SplitCase{"GbkEscapedWithTrailByte5C", "http://h/data/\xD6\xD0\x81\x5C.txt", HTTP, "h",
                  "/data/%D6%D0%81%5C.txt", 80},
        SplitCase{"HighByteEscaped", "http://h/\xFF", HTTP, "h", "/%FF", 80},
        // Backslashes separate folders, as a browser takes them in an http URL.
        SplitCase{"BackslashesSeparateFolders", "http://h\\data\\sub\\f.txt", HTTP, "h",
                  "/data/sub/f.txt", 80},
        // Dot segments.
        SplitCase{"DotSegmentsRemoved", "http://h/a/./b/../c", HTTP, "h", "/a/c", 80},
        SplitCase{"ParentsAboveTheRootDropped", "http://h/../../x", HTTP, "h", "/x", 80},
        SplitCase{"EscapedDotSegments", "http://h/a/%2e%2E/b/%2e/", HTTP, "h", "/b/", 80},
        SplitCase{"TrailingParent", "http://h/a/b/..", HTTP, "h", "/a/", 80},
        SplitCase{"EmptySegmentsKept", "http://h/a//b/", HTTP, "h", "/a//b/", 80},
        SplitCase{"DotsWithinNamesKept", "http://h/..a/b..", HTTP, "h", "/..a/b..", 80},
        // After "?" or "#" nothing changes.
        SplitCase{"QueryAndFragmentUntouched", "http://h/a b?q=1 2&r=../x#f g", HTTP, "h",
                  "/a%20b?q=1 2&r=../x#f g", 80},
        SplitCase{"ParentBeforeTheQuery", "http://h/a/..?x", HTTP, "h", "/?x", 80},
        SplitCase{"QueryRightAfterTheHost", "http://h?x=\\", HTTP, "h", "/?x=\\", 80}),
    RowName<&SplitCase::label>());

TEST(UrlSplit, RefusesWhatIsNoHttpUrlAndLeavesTheFieldsAlone) {
  // The bad ports are one above 65535, zero, and one with a letter among its digits.
  for (const char* url :
       {"patch.example.com/x", "ftp://h/x", "http://", "http:///x", "http://h:99999/",
        "http://h:0/", "http://h:8o/", "http://[::1/x", "http://[::1]x/", ""}) {
    // Values that no URL in the list would produce, so a partly stored result shows up.
    ParsedUrl parsed{INTERNET_SERVICE_HTTP, "before", "/before", 1};
    EXPECT_FALSE(AfxParseURL(url, parsed)) << url;
    EXPECT_EQ(parsed.server, "before") << url;
    EXPECT_EQ(parsed.object, "/before") << url;
    EXPECT_EQ(parsed.port, 1) << url;
  }
  ParsedUrl parsed;
  EXPECT_FALSE(AfxParseURL(nullptr, parsed));
}

}  // namespace

namespace {

struct ProxyCase {
  const char* label;
  const char* proxy;
  const char* bypass;
  const char* scheme;
  const char* expectedProxy;
  const char* expectedNoProxy;
};
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.label; }

class ProxySetting : public ::testing::TestWithParam<ProxyCase> {};

// The user's setting as the system keeps it, in the transfer library's terms.
TEST_P(ProxySetting, BecomesTheProxyAndTheHostsReachedWithoutIt) {
  const ProxyCase& c = GetParam();
  const ProxyChoice choice = ProxyFromSetting(c.proxy, c.bypass, c.scheme);
  EXPECT_EQ(choice.proxy, c.expectedProxy);
  EXPECT_EQ(choice.noProxy, c.expectedNoProxy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySetting,
    ::testing::Values(
        ProxyCase{"None", "", "", "http", "", ""},
        ProxyCase{"OneForEveryScheme", "proxy.lan:3128", "", "https", "proxy.lan:3128", ""},
        ProxyCase{"PerScheme", "http=h:80;https=s:443", "", "https", "s:443", ""},
        ProxyCase{"PerSchemeBeforeTheCommonOne", "c:1 HTTP=h:80", "", "http", "h:80", ""},
        ProxyCase{"OnlyAnotherScheme", "ftp=f:21", "", "http", "", ""},
        ProxyCase{"LocalNames", "p:1", "<local>", "http", "p:1", "localhost,127.0.0.1,::1"},
        ProxyCase{"DomainsAndRanges", "p:1", "*.corp.example; 10.*;192.168.*;host.lan", "http",
                  "p:1", ".corp.example,10.0.0.0/8,192.168.0.0/16,host.lan"},
        // A wildcard in the middle has no form there: that host goes through the proxy.
        ProxyCase{"OtherWildcardsAreLeftOut", "p:1", "a*b.example;*", "http", "p:1", "*"}),
    RowName<&ProxyCase::label>());

}  // namespace
