/*
 * Runs one patch session per case against a scripted host and compares the transfer counters with
 * sizes read from the published files. Files go into host/ first, then the manifest that lists
 * them, then for signed runs a sidecar over the finished manifest. The figures are read once
 * between OpenManifest and the first entry, and once after the last entry. The resumed case runs a
 * broken session beforehand, so its counters have to be reset before the measured one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "patch/download_names.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/pack_versions.h"
#include "tests/support/row_names.h"
#include "tests/support/test_signer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t SERIAL = 1000;
// The resumed case subtracts this from the unsigned size of large.bin.mz, so that download has to
// stay longer than 700000 bytes or the planned figure would wrap.
constexpr size_t CUT_AT = 700000;
// Packed as a DOS date and time: 2023 - 1980 = 43 years, month 1 and day 2 in the upper half, hour
// 8 in the lower, so 2 January 2023, 08:00.
constexpr uint32_t OLD_STAMP = (((2023u - 1980u) << 9 | 1u << 5 | 2u) << 16) | (8u << 11);

// Bytes that do not compress, larger than a download kept in memory.
std::string Noise(char seed, size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (char& c : bytes) {
    // Unsigned overflow wraps by definition, so a seed gives the same bytes on each run. The top
    // byte is taken because the low bits of such a generator repeat after a short period.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Reads the size on disk, so the file must be published first; file_size throws when it is
// missing.
uint64_t DownloadSize(const std::string& name) { return fs::file_size("host/" + name + ".mz"); }

// The progress line's figures against a run whose sizes are known: what the plan says before the
// first byte, and what has come when the run is over.
enum class Kind { FRESH, RESUMED, DELTA, STREAMED };

struct FiguresCase {
  const char* label;
  Kind run;
};
void PrintTo(const FiguresCase& c, std::ostream* os) { *os << c.label; }

class TransferFigures : public EngineTest, public ::testing::WithParamInterface<FiguresCase> {
 protected:
  TestSigner signer;
};

TEST_P(TransferFigures, CountWhatTheRunTransfers) {
  const Kind run = GetParam().run;
  const bool signedRun = run != Kind::STREAMED;
  if (signedRun) {
    context.options.trustedKeys = {signer.PublicKey()};
    context.options.gameId = TEST_GAME;
  }
  publishHashes = true;

  // Two small files, one current file that costs nothing, and a large one (the resumed, or the
  // delta's, entry).
  Publish("a.txt", std::string(5000, 'a'));
  Publish("b.bin", Noise('b', 40000));
  Publish("same.txt", "already here");
  const std::string oldLarge = PackContent(1, 300000);
  const std::string large =
      run == Kind::DELTA ? NextPackVersion(oldLarge, 2) : Noise('L', SMALL_DOWNLOAD + 300000);
  std::string deltaBytes;
  if (run == Kind::DELTA) {
    deltaBytes = FixtureDelta(oldLarge, large);
    // The same 16 characters name the delta file and stand in the manifest's d= field, so the two
    // must be built from one value.
    const std::string prefix = HexOf(oldLarge).substr(0, 16);
    WriteFile("host/large.bin." + prefix + ".zd", deltaBytes);
    const std::string download = RawDeflate(large);
    WriteFile("host/large.bin.mz", download);
    AddLine(std::to_string(download.size()) + " " + std::to_string(large.size()) + " " +
            std::to_string(DEFAULT_STAMP) + " 1 large.bin h=" + HexOf(large) + " d=" + prefix +
            ":" + std::to_string(deltaBytes.size()));
    InstallLocal("large.bin", oldLarge, OLD_STAMP);
  } else {
    Publish("large.bin", large, true);
  }
  WriteManifest();
  // The signature covers the manifest's text, so no line may be added after this point.
  if (signedRun)
    WriteFile("host/Update.lst.sig2", signer.Sidecar("Update.lst", Manifest(), SERIAL));
  InstallLocal("same.txt", "already here");

  // same.txt is left out because its installed copy already matches.
  const uint64_t small = DownloadSize("a.txt") + DownloadSize("b.bin");
  uint64_t planned = small + DownloadSize("large.bin");
  uint64_t transferred = planned;
  if (run == Kind::RESUMED) {
    // An earlier attempt left the first CUT_AT bytes of the large file in Temp/.
    context.options.aheadConnections = 0;
    ScriptedReply cut = Reply(200, large);
    cut.headers.emplace_back("ETag", "\"v1\"");
    cut.cutAfter = CUT_AT;
    server.Script("/large.bin.mz", cut);
    ASSERT_EQ(context.OpenManifest(), 1);
    while (context.state == STATE_PATCHING && context.ProcessNextEntry() == 1) {
    }
    ASSERT_EQ(context.state.load(), STATE_DOWNLOAD_FAILED);
    context.CloseManifest();
    context.state = STATE_PATCHING;
    ScriptedReply whole = Reply(200, large);
    whole.headers.emplace_back("ETag", "\"v1\"");
    server.Script("/large.bin.mz", whole);
    // The small files of the first attempt are in place: only the rest of the large one is due.
    planned = transferred = DownloadSize("large.bin") - CUT_AT;
  }
  // The plan still counts the full download of large.bin, so in this case the total moves from
  // planned to the smaller transferred figure during the run.
  if (run == Kind::DELTA) transferred = small + deltaBytes.size();

  context.transfer.Reset();
  ASSERT_EQ(context.OpenManifest(), 1);
  // The leading :: picks the global type; the bare name would be the fixture class here.
  const ::TransferFigures before = context.transfer.Figures(clock.now);
  EXPECT_EQ(before.totalKnown, signedRun);
  EXPECT_EQ(before.done, 0u);
  EXPECT_EQ(before.total, signedRun ? planned : 0u);

  while (context.ProcessNextEntry() == 1) {
  }
  EXPECT_TRUE(context.manifestDone);
  // Comparing to a bool keeps a failure from printing both files' contents.
  EXPECT_EQ(ReadFile("large.bin") == large, true);
  if (run == Kind::RESUMED) {
    EXPECT_EQ(server.Requests().back().Header("range"), "bytes=" + std::to_string(CUT_AT) + "-");
  }
  if (run == Kind::DELTA) {
    EXPECT_EQ(FileRequests(), 2u) << "the large file came from its delta";
  }
  const ::TransferFigures after = context.transfer.Figures(clock.now);
  EXPECT_EQ(after.done, transferred);
  EXPECT_EQ(after.total, transferred);
  EXPECT_EQ(after.totalKnown, signedRun);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferFigures,
                         ::testing::Values(FiguresCase{"FreshDownloads", Kind::FRESH},
                                           FiguresCase{"AResumedDownload", Kind::RESUMED},
                                           FiguresCase{"ADelta", Kind::DELTA},
                                           FiguresCase{"AManifestReadLineByLine", Kind::STREAMED}),
                         RowName<&FiguresCase::label>());

}  // namespace
