/*
 * Checks how arguments are quoted into one Windows command line. Each case compares the quoted
 * text with a fixed string on every platform; on Windows the built line also goes through
 * CommandLineToArgvW, which must return the original arguments. A last test covers whole lines,
 * including one without arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/command_line.h"
#include "tests/support/row_names.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "platform/files/native_path.h"
#endif

namespace {

struct QuoteCase {
  const char* label;
  std::string argument;
  std::string quoted;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.label; }

class QuotedArgument : public ::testing::TestWithParam<QuoteCase> {};

// The quoted form is the one the rules read back; on Windows the system's own reader says so.
TEST_P(QuotedArgument, IsReadBackAsItWas) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
#ifdef _WIN32
  // The plain argument behind the tested one shows up a quote left open or closed too early: the
  // count would no longer be 3, or -next would change.
  const std::string line = CommandLineFor("C:\\Game Folder\\login.exe", {c.argument, "-next"});
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(WideFromUtf8(line).value().c_str(), &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, 3) << line;
  EXPECT_EQ(Utf8FromWide(argv[0]).value(), "C:\\Game Folder\\login.exe");
  EXPECT_EQ(Utf8FromWide(argv[1]).value(), c.argument) << line;
  EXPECT_EQ(Utf8FromWide(argv[2]).value(), "-next");
  // The system returns the array and its strings as one block, freed with a single LocalFree.
  LocalFree(argv);
#endif
}

// Backslashes are doubled only where a quote follows. C:\a b\c keeps its single ones, while two at
// the end of quoted text become four, so that the closing quote still closes.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedArgument,
    ::testing::Values(QuoteCase{"Plain", "-server2", "-server2"}, QuoteCase{"Empty", "", "\"\""},
                      QuoteCase{"Space", "a b", "\"a b\""}, QuoteCase{"Tab", "a\tb", "\"a\tb\""},
                      QuoteCase{"Quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuoteCase{"BackslashesAlone", "C:\\a\\b", "C:\\a\\b"},
                      QuoteCase{"BackslashesInQuotedText", "C:\\a b\\c", "\"C:\\a b\\c\""},
                      QuoteCase{"BackslashBeforeQuote", "a\\\"b", "\"a\\\\\\\"b\""},
                      QuoteCase{"TrailingBackslashes", "a b\\\\", "\"a b\\\\\\\\\""},
                      QuoteCase{"OnlyAQuote", "\"", "\"\\\"\""},
                      QuoteCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87 \xE6\x9C\x8D",
                                "\"\xE4\xB8\xAD\xE6\x96\x87 \xE6\x9C\x8D\""}),
    RowName<&QuoteCase::label>());

// The program name is quoted even without a space in it, unlike -x, and an empty argument stays
// visible as a pair of quotes.
TEST(CommandLine, QuotesTheProgramPlainlyAndEachArgumentByTheRules) {
  EXPECT_EQ(CommandLineFor("C:\\Games\\a b\\login.exe", {"-x", "", "c d"}),
            "\"C:\\Games\\a b\\login.exe\" -x \"\" \"c d\"");
  EXPECT_EQ(CommandLineFor("login.exe", {}), "\"login.exe\"");
}

}  // namespace
