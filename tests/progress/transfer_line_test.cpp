#include <gtest/gtest.h>

#include <string>

#include "platform/text/gbk.h"
#include "progress/transfer_line.h"
#include "progress/transfer_tally.h"
#include "tests/support/row_names.h"

namespace {

std::string Utf8(const std::string& gbk) { return GbkToUtf8Lossy(gbk); }

struct LineCase {
  const char* label;
  TransferFigures figures;
  const char* line;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class TransferLineText : public ::testing::TestWithParam<LineCase> {};

TEST_P(TransferLineText, SaysWhatIsKnown) {
  EXPECT_EQ(Utf8(TransferLine(GetParam().figures)), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferLineText,
    ::testing::Values(
        LineCase{"NothingToDownload", {0, 0, true, 0}, ""},
        // 329.5 MB at 3.2 MB/s: 102.97 s, rounded up.
        LineCase{"TotalRateAndTimeLeft",
                 {120500000, 450000000, true, 3200000},
                 "已下载 120.5 MB / 450.0 MB，3.2 MB/s，剩余 1 分 43 秒"},
        LineCase{"HoursLeft",
                 {0, 10000000000, true, 1000000},
                 "已下载 0 B / 10.0 GB，1.0 MB/s，剩余 2 小时 46 分"},
        LineCase{"SecondsLeft",
                 {500000, 1000000, true, 100000},
                 "已下载 500.0 KB / 1.0 MB，100.0 KB/s，剩余 5 秒"},
        LineCase{"NoRateYet", {500, 2000, true, 0}, "已下载 500 B / 2.0 KB"},
        LineCase{"AllThere", {2000000, 2000000, true, 1000000}, "已下载 2.0 MB / 2.0 MB，1.0 MB/s"},
        // A manifest read line by line: no total and so no time left.
        LineCase{
            "TotalNotKnown", {12000000, 15000000, false, 3200000}, "已下载 12.0 MB，3.2 MB/s"}),
    RowName<&LineCase::label>());

TEST(TransferLineBytes, RoundToTheUnitTheyShowIn) {
  const std::pair<uint64_t, const char*> cases[] = {
      {999, "999 B"},
      {1000, "1.0 KB"},
      {999949, "999.9 KB"},
      {999950, "1.0 MB"},
      {999949999, "999.9 MB"},
      {999950000, "1.0 GB"},
      {1234567890123, "1234.6 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

// The tally as the step drives it: the rate over the last seconds, a retry that starts again,
// a delta that costs less than its plan, an entry given up.
TEST(TransferTallyRun, FollowsTheStepsOfARun) {
  TransferTally tally;
  // Close to the wrap of the tick count, which the rate must survive.
  uint32_t now = 0xFFFFFC00u;
  tally.Plan(3000000);
  tally.Plan(1000000);
  tally.PlanComplete();
  tally.BeginEntry(3000000, 0);
  EXPECT_EQ(tally.Figures(now).bytesPerSecond, 0u);
  tally.Received(500000);
  now += 500;
  EXPECT_EQ(tally.Figures(now).bytesPerSecond, 0u) << "half a second is too short to tell";
  tally.Received(1000000);
  now += 1500;
  TransferFigures figures = tally.Figures(now);
  EXPECT_EQ(figures.done, 1000000u);
  EXPECT_EQ(figures.total, 4000000u);
  EXPECT_EQ(figures.bytesPerSecond, 500000u);
  EXPECT_EQ(SecondsLeft(figures), 6);
  // A failed attempt that starts again from the first byte: done goes back, the plan stays, and
  // the rate is what was gained over the span (200000 bytes in three seconds).
  tally.Received(200000);
  now += 1000;
  figures = tally.Figures(now);
  EXPECT_EQ(figures.done, 200000u);
  EXPECT_EQ(figures.total, 4000000u);
  EXPECT_EQ(figures.bytesPerSecond, 66666u);
  tally.Received(3000000);
  tally.EndEntry();
  // The second entry came from a delta of 100000 bytes instead of its planned 1000000.
  tally.BeginEntry(1000000, 0);
  tally.Received(100000);
  tally.EndEntry();
  figures = tally.Figures(now += 6000);
  EXPECT_EQ(figures.done, 3100000u);
  EXPECT_EQ(figures.total, 3100000u);
  // An entry found to differ only now (not in the plan) that the run then gives up on.
  tally.BeginEntry(50000, 0);
  tally.Received(20000);
  tally.DropEntry();
  figures = tally.Figures(now);
  EXPECT_EQ(figures.done, 3100000u);
  EXPECT_EQ(figures.total, 3100000u);
}

TEST(TransferTallyRun, AContinuedDownloadCountsFromWhereItStarts) {
  TransferTally tally;
  // Line by line: each entry adds its cost when the step comes to it.
  tally.BeginEntry(300000, 700000);
  tally.Received(700000);
  EXPECT_EQ(tally.Figures(0).done, 0u);
  tally.Received(850000);
  TransferFigures figures = tally.Figures(0);
  EXPECT_EQ(figures.done, 150000u);
  EXPECT_EQ(figures.total, 300000u);
  EXPECT_FALSE(figures.totalKnown);
  EXPECT_EQ(SecondsLeft(figures), -1);
  tally.Received(1000000);
  tally.EndEntry();
  figures = tally.Figures(0);
  EXPECT_EQ(figures.done, 300000u);
  EXPECT_EQ(figures.total, 300000u);
}

}  // namespace
