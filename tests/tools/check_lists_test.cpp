/*
 * Runs the mkpatch list checkers over small list texts built in memory and compares the findings
 * with what each text should give. The cases are table rows: a ProblemCase names one line and a
 * part of the message that must be reported there, a CleanCase must give no finding. Both go
 * through Check, which picks the patch-list or server-list checker, and Describe turns findings
 * into text for the failure output. The builders at the top make lists just at or just past a
 * limit, so the expected line numbers follow from their layout.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/row_names.h"
#include "tools/mkpatch/list_check.h"

namespace {

// Spelled as bytes because Chinese typed directly into this UTF-8 source, as in the Utf8Name and
// Utf8Label rows, reaches the checker as UTF-8.
const std::string TELECOM = "\xB5\xE7\xD0\xC5";               // 电信 in GBK
const std::string NETCOM = "\xCD\xF8\xCD\xA8";                // 网通
const std::string EAST = "\xBB\xAA\xB6\xAB\xD2\xBB\xC7\xF8";  // 华东一区

// "R" + std::to_string(n) trips GCC 12's false -Wrestrict at -O3; appending does not.
std::string Numbered(const char* prefix, int n) {
  return std::string(prefix).append(std::to_string(n));
}

std::string PatchLines(int count) {
  std::string body;
  for (int i = 0; i < count; ++i)
    body += "server" + std::to_string(i) + " http://h" + std::to_string(i) + ".example.com/\n";
  return body;
}

std::string ServerList(int regions, int servers) {
  std::string body = "-\n";
  for (int r = 0; r < regions; ++r) {
    body += Numbered("R", r) + " " + std::to_string(r) + "\n";
    for (int s = 0; s < servers; ++s) body += Numbered("S", s) + " a" + std::to_string(s) + "\n";
    body += "-\n";
  }
  return body;
}

// One region whose server lines are 40 bytes each.
std::string ServerListOf40ByteLines(int lines) {
  std::string body = "-\nR 1\n";
  for (int i = 0; i < lines; ++i) {
    char label[16];
    std::snprintf(label, sizeof label, "S%02d ", i);
    body += label + std::string(35, 'a') + "\n";
  }
  return body + "-\n";
}

enum class List { PATCH, SERVER };

std::vector<ListFinding> Check(List list, const std::string& body) {
  return list == List::PATCH ? CheckPatchList(body) : CheckServerList(body);
}

// Gives one "file:line: message" line per finding and an empty text for none, which is what
// CleanList compares with.
std::string Describe(const std::vector<ListFinding>& findings) {
  std::string text;
  for (const auto& f : findings)
    text += f.file + ":" + std::to_string(f.line) + ": " + f.message + "\n";
  return text;
}

struct ProblemCase {
  const char* label;
  List list;
  std::string body;
  // Counted from 1; 0 stands for the list as a whole.
  size_t line;
  const char* message;
};
// GoogleTest finds this by the type's namespace and prints the label in failures instead of the
// struct's raw bytes.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.label; }

class ListProblem : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(ListProblem, IsFoundOnItsLine) {
  const auto& c = GetParam();
  const auto findings = Check(c.list, c.body);
  // Line and message must match in the same finding. Further findings are allowed, since one fault
  // may cause several.
  const bool found = std::any_of(findings.begin(), findings.end(), [&](const ListFinding& f) {
    return f.line == c.line && f.message.find(c.message) != std::string::npos;
  });
  EXPECT_TRUE(found) << "wanted line " << c.line << ": " << c.message << "\ngot:\n"
                     << Describe(findings);
}

INSTANTIATE_TEST_SUITE_P(
    PatchList, ListProblem,
    ::testing::Values(
        ProblemCase{"Empty", List::PATCH, "", 0, "is empty"},
        ProblemCase{"NameOf50Bytes", List::PATCH, std::string(50, 'n') + " http://a.example.com/\n",
                    1, "50 bytes; the client holds at most 49"},
        ProblemCase{"UrlOf50Bytes", List::PATCH, "a http://" + std::string(42, 'u') + "/\n", 1,
                    "50 bytes; the client holds at most 49"},
        ProblemCase{"HtmlPage", List::PATCH, "a http://x/\n<!DOCTYPE html>\n", 2, "HTML page"},
        ProblemCase{"101Lines", List::PATCH, PatchLines(101), 101, "101st line"},
        ProblemCase{"100LinesAndAnEmptyOne", List::PATCH, PatchLines(100) + "\n", 101,
                    "101st line"},
        ProblemCase{"BlankLineHidesTheRest", List::PATCH, "a http://x/\n \nb http://y/\n", 2,
                    "is blank"},
        ProblemCase{"UrlWithoutClosingSlash", List::PATCH, "a http://x.example.com/patch\n", 1,
                    "does not end in \"/\""},
        ProblemCase{"NoUrl", List::PATCH, "a http://x/\nb\n", 2, "no URL"},
        ProblemCase{"NotHttp", List::PATCH, "a ftp://x/\n", 1, "not an http:// or https://"},
        ProblemCase{"LineLongerThanTheReader", List::PATCH,
                    "a http://x/ " + std::string(300, 'x') + "\n", 1,
                    "longer than the client reads at once"},
        // 253 bytes, a carriage return and a line feed: the line feed is read alone, as a blank
        // line.
        ProblemCase{"CarriageReturnPushesTheLineFeedOut", List::PATCH,
                    "a http://x/" + std::string(242, ' ') + "\r\nb http://y/\n", 1, "is blank"},
        ProblemCase{"ByteOrderMark", List::PATCH,
                    "\xEF\xBB\xBF"
                    "a http://x/\n",
                    1, "byte-order mark"},
        ProblemCase{"Utf8Name", List::PATCH, "电信 http://x/\n", 1, "looks like UTF-8"}),
    RowName<&ProblemCase::label>());

INSTANTIATE_TEST_SUITE_P(
    ServerList, ListProblem,
    ::testing::Values(
        ProblemCase{"Empty", List::SERVER, "", 0, "is empty"},
        ProblemCase{"NoDash", List::SERVER, "North 1\n-\n", 1, "does not start with \"-\""},
        ProblemCase{"ByteOrderMark", List::SERVER, "\xEF\xBB\xBF-\nNorth 1\n-\n", 1,
                    "byte-order mark"},
        ProblemCase{"HeaderWithText", List::SERVER, "-North 1\nL1 A1\n-\n", 1,
                    "drops whole as the header"},
        ProblemCase{"OddServerTokensSwapLaterRegions", List::SERVER,
                    "-\nNorth 1\nL1 A1\nL2\n-\nSouth 2\nL3 A3\n-\n", 2,
                    "the client swaps labels and arguments in every region after it"},
        ProblemCase{"OddServerTokensInTheLastRegion", List::SERVER, "-\nNorth 1\nL1\n-\n", 2,
                    "its last server has no argument"},
        ProblemCase{"Tab", List::SERVER, "-\nNorth 1\nL1\tA1\n-\n", 3,
                    "a tab: the client reads nothing"},
        ProblemCase{"51Regions", List::SERVER, ServerList(51, 0), 102, "51st region"},
        ProblemCase{"101Servers", List::SERVER, ServerList(1, 101), 103, "more than 100 servers"},
        ProblemCase{"TokenTextOver2029Bytes", List::SERVER, ServerListOf40ByteLines(60), 53,
                    "at most 2029"},
        ProblemCase{"RegionNameOf50Bytes", List::SERVER, "-\n" + std::string(50, 'r') + " 1\n-\n",
                    2, "region name"},
        ProblemCase{"ServerLabelOf50Bytes", List::SERVER,
                    "-\nNorth 1\n" + std::string(50, 's') + " a\n-\n", 3, "server label"},
        ProblemCase{"ServerArgumentOf50Bytes", List::SERVER,
                    "-\nNorth 1\nL1 " + std::string(50, 'a') + "\n-\n", 3, "server argument"},
        ProblemCase{"TwoDashesInARow", List::SERVER, "-\nNorth 1\nL1 A1\n-\n-\nSouth 2\n-\n", 5,
                    "second \"-\" in a row"},
        ProblemCase{"SlashInAnArgument", List::SERVER, "-\nNorth 1\nL1 10.0.0.1/7000\n-\n", 3,
                    "holds \"/\""},
        ProblemCase{"RegionWithoutNumber", List::SERVER, "-\nNorth\n-\nSouth 2\n-\n", 3,
                    "has no number"},
        ProblemCase{"NumberThatIsNoNumber", List::SERVER, "-\nNorth one\n-\n", 2,
                    "is not a number"},
        ProblemCase{"Utf8Label", List::SERVER, "-\nNorth 1\n电信 a1\n-\n", 3, "looks like UTF-8"}),
    RowName<&ProblemCase::label>());

struct CleanCase {
  const char* label;
  List list;
  std::string body;
};
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.label; }

class CleanList : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanList, HasNoFindings) {
  const auto& c = GetParam();
  EXPECT_EQ(Describe(Check(c.list, c.body)), "");
}

// These hold the other side of the limits: 100 lines, 50 regions and 100 servers must pass where
// one more is a finding. They also keep harmless variety accepted: CRLF ends, leading blanks, a
// tab before a patch URL, a blank line between regions, a negative region number and a region with
// no servers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanList,
    ::testing::Values(CleanCase{"GbkNamesWithCrLf", List::PATCH,
                                TELECOM + " http://t.example.com/patch/\r\n  " + NETCOM +
                                    "\thttps://n.example.com/\r\n"},
                      CleanCase{"Exactly100Lines", List::PATCH, PatchLines(100)},
                      CleanCase{"ShippedLayout", List::SERVER,
                                "-\r\n" + EAST + " 1\r\n" + TELECOM + " -login=1.2.3.4:7000\r\n" +
                                    NETCOM +
                                    " -login=5.6.7.8:7000\r\n-\r\n\r\n"
                                    "Empty -2\r\n-\r\n"},
                      CleanCase{"Exactly50Regions", List::SERVER, ServerList(50, 0)},
                      CleanCase{"Exactly100Servers", List::SERVER, ServerList(1, 100)}),
    RowName<&CleanCase::label>());

}  // namespace
