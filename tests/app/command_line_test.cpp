/*
 * Runs argument lists through ParseCommandLine and RateFromOptions, then checks how the cap is
 * kept in its file. Each row of the table is read twice: once for the parsed fields, and once for
 * the cap that results when the second source says 5M. The rate file test works in order on a
 * single file, from absent to written to filled with chosen contents, so its steps cannot be
 * reordered freely.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/rate_file.h"
#include "patch/rate_limiter.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

struct OptionsCase {
  const char* label;
  std::vector<std::string> args;
  bool help;
  bool verify;
  std::optional<std::string> maxRate;
  // The argument that could not be used, whole as it was given. The options around it still count,
  // as --verify does after --fast.
  const char* wrong;
  uint64_t rate;  // what the cap becomes, PATCH_MAX_RATE being 5M
};
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.label; }

class CommandLineOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLineOptions, AreReadAsGiven) {
  const OptionsCase& c = GetParam();
  const CommandLine line = ParseCommandLine(c.args);
  EXPECT_EQ(line.help, c.help);
  EXPECT_EQ(line.verify, c.verify);
  EXPECT_EQ(line.maxRate, c.maxRate);
  EXPECT_EQ(line.wrong, c.wrong);
  // A rate among the arguments beats the 5M: 1k gives 1000, while a --max-rate without a value
  // falls back to 5000000.
  EXPECT_EQ(RateFromOptions(c.args, "5M").rate, c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineOptions,
    ::testing::Values(
        OptionsCase{"Nothing", {}, false, false, std::nullopt, "", 5000000},
        OptionsCase{"Help", {"--help"}, true, false, std::nullopt, "", 5000000},
        OptionsCase{"ShortHelp", {"-h"}, true, false, std::nullopt, "", 5000000},
        OptionsCase{"RateWithEquals", {"--max-rate=1k"}, false, false, "1k", "", 1000},
        OptionsCase{"RateWithASpace", {"--max-rate", "1k"}, false, false, "1k", "", 1000},
        OptionsCase{"TheLastRateWins",
                    {"--max-rate=1k", "--max-rate", "2M"},
                    false,
                    false,
                    "2M",
                    "",
                    2000000},
        OptionsCase{"RateWithoutValue",
                    {"--verify", "--max-rate"},
                    false,
                    true,
                    std::nullopt,
                    "--max-rate",
                    5000000},
        OptionsCase{
            "UnknownOption", {"--fast", "--verify"}, false, true, std::nullopt, "--fast", 5000000},
        OptionsCase{"APlainWord", {"play"}, false, false, std::nullopt, "play", 5000000},
        OptionsCase{"APrefixOfTheOption",
                    {"--max-rates=1k"},
                    false,
                    false,
                    std::nullopt,
                    "--max-rates=1k",
                    5000000}),
    RowName<&OptionsCase::label>());

class RateFileTest : public WorkingFolderTest {};

TEST_F(RateFileTest, KeepsTheCapAndRefusesWhatIsNoCap) {
  EXPECT_EQ(ReadRateFile(), std::nullopt) << "no file";
  ASSERT_TRUE(WriteRateFile(1500000));
  EXPECT_EQ(ReadFile(RATE_FILE), "max-rate=1500000\n");
  EXPECT_EQ(ReadRateFile(), 1500000u);
  // Zero is a stored cap of its own, distinct from the nullopt that a missing or malformed file
  // gives.
  ASSERT_TRUE(WriteRateFile(0));
  EXPECT_EQ(ReadRateFile(), 0u);
  // The line end may be missing or CR LF, but everything after the equals sign must be digits.
  // Twenty nines exceed the largest uint64_t, 18446744073709551615, and are refused rather than
  // wrapped.
  const std::pair<const char*, std::optional<uint64_t>> contents[] = {
      {"max-rate=250000", 250000},
      {"max-rate=250000\r\n", 250000},
      {"max-rate=", std::nullopt},
      {"max-rate=12x\n", std::nullopt},
      {"max-rate=-5\n", std::nullopt},
      {"rate=5\n", std::nullopt},
      {"max-rate=99999999999999999999\n", std::nullopt},
  };
  for (const auto& [content, rate] : contents) {
    WriteFile(RATE_FILE, content);
    EXPECT_EQ(ReadRateFile(), rate) << content;
  }
}

}  // namespace
