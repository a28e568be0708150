/*
 * Checks that the engine builds a changed file from a delta against the installed one, and
 * otherwise takes the full ".mz" download within the same attempt. The engine tests put bodies on
 * the test host, list them in a manifest line, install an old file and then call OpenManifest
 * before ProcessNextEntry. The hash prefix of the old content ties these together: it picks the
 * delta in the manifest line and is part of the delta's path. The last test needs no server and
 * feeds manifest lines straight to the parser.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "patch/manifest_entry.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_ops.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/pack_versions.h"
#include "tests/support/row_names.h"

namespace fs = std::filesystem;

namespace {

// A packed DOS date and time: the date in the high 16 bits (year since 1980, month, day), the time
// in the low 16. This one is 2 January 2023, 08:00, so a file that keeps it was not restamped.
constexpr uint32_t OLD_STAMP = (((2023u - 1980u) << 9 | 1u << 5 | 2u) << 16) | (8u << 11);
constexpr const char* NAME = "data/pack.bin";

enum class Delta {
  GOOD,
  MISSING,
  DAMAGED,
  WRONG_RESULT,
  CUT,
  LONGER_THAN_LISTED,
  FOREIGN_BASE,
  NO_HASH,
  NOT_SMALLER
};

struct DeltaCase {
  const char* label;
  Delta delta;
  // Whether a request for the delta is expected at all. True with fromDelta false means it was
  // asked for, turned out unusable and the full download took over.
  bool deltaRequested;
  bool fromDelta;  // the file came from the delta, not from its ".mz"
};

void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.label; }

class DeltaUpdate : public EngineTest, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(DeltaUpdate, GivesTheNewFileFromTheDeltaOrElseFromTheFullDownloadWithoutARetry) {
  const auto& c = GetParam();
  const std::string oldContent = PackContent(1, 300000);
  const std::string newContent = NextPackVersion(oldContent, 2);
  // Decodes without a fault, but to other bytes of the same length than the entry's hash.
  const std::string otherContent = NextPackVersion(oldContent, 3).substr(0, newContent.size());
  // For WRONG_RESULT the delta itself is well formed, so only the hash of the finished file can
  // give it away.
  std::string delta =
      FixtureDelta(oldContent, c.delta == Delta::WRONG_RESULT ? otherContent : newContent);
  // A delta near the size of the download could be passed over for its size alone, as NOT_SMALLER
  // expects, and the other cases would then test nothing.
  ASSERT_LT(delta.size(), newContent.size() / 10);
  // The first 16 hex digits of the old content's hash name the base, both in the delta's path and
  // in the d= token.
  const std::string prefix = HexOf(oldContent).substr(0, 16);
  const std::string deltaPath = std::string("/") + NAME + "." + prefix + ".zd";

  const std::string download = RawDeflate(newContent);
  WriteFile(std::string("host/") + NAME + ".mz", download);
  // XOR with a nonzero value is sure to change the byte, while the length still agrees with the
  // listed one.
  if (c.delta == Delta::DAMAGED) delta[delta.size() / 2] ^= 0x5A;
  // The reply carries the whole delta but breaks off after half of it, so the client sees a broken
  // transfer and not a short file.
  if (c.delta == Delta::CUT) {
    ScriptedReply cut = Reply(200, delta);
    cut.cutAfter = delta.size() / 2;
    server.Script(deltaPath, cut);
  } else if (c.delta != Delta::MISSING) {
    WriteFile("host" + deltaPath, delta);
  }
  // The line starts with the download's size, the file's size and the stamp; the optional tokens
  // must come after the name.
  std::string line = std::to_string(download.size()) + " " + std::to_string(newContent.size()) +
                     " " + std::to_string(DEFAULT_STAMP) + " 1 " + NAME;
  if (c.delta != Delta::NO_HASH) line += " h=" + HexOf(newContent);
  // Both odd sizes sit right at a limit. A delta listed at exactly the download's size already
  // counts as not smaller, and one listed a single byte short makes the server send one byte too
  // many.
  const size_t listed = c.delta == Delta::NOT_SMALLER          ? download.size()
                        : c.delta == Delta::LONGER_THAN_LISTED ? delta.size() - 1
                                                               : delta.size();
  line += " d=" + prefix + ":" + std::to_string(listed);
  AddLine(line);
  WriteManifest();
  // The foreign pack hashes to another prefix than the one in the d= token, so no listed delta
  // fits it.
  InstallLocal(NAME, c.delta == Delta::FOREIGN_BASE ? PackContent(4, 300000) : oldContent,
               OLD_STAMP);

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);

  // Comparing to a bool keeps a failure from printing both packs in full.
  EXPECT_EQ(ReadFile(NAME) == newContent, true);
  // The stamp must be the entry's, whichever way the file came; OLD_STAMP here would mean the
  // replaced file's time was kept.
  EXPECT_EQ(GetFileInfo(NAME)->lastWrite, TimeOf(DEFAULT_STAMP));
  EXPECT_EQ(server.RequestCount(deltaPath), c.deltaRequested ? 1u : 0u);
  // Nor a delta from any other base: a file that is none of the listed bases asks for none.
  const std::vector<RecordedRequest> requests = server.Requests();
  const auto deltaRequests =
      std::count_if(requests.begin(), requests.end(),
                    [](const RecordedRequest& r) { return r.path.ends_with(".zd"); });
  EXPECT_EQ(deltaRequests, c.deltaRequested ? 1 : 0);
  EXPECT_EQ(FileRequests(), c.fromDelta ? 0u : 1u);
  EXPECT_EQ(clock.sleeps, 0) << "a failed delta spent an attempt";
  EXPECT_EQ(context.state.load(), STATE_PATCHING);
  EXPECT_EQ(context.retryCount, 0);
  EXPECT_EQ(view.ratios, std::vector<double>{1.0});
  ASSERT_FALSE(view.labels.empty());
  EXPECT_EQ(view.labels.front(), NAME);
  EXPECT_EQ(view.labels.back(), std::string(NAME) + "(100  %)");
  // Nothing left beside the file or in the download folder.
  EXPECT_EQ(std::distance(fs::directory_iterator("data"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty("Temp"));
}

// Three rows rule the delta out before any request, five ask for it and fall back, and only the
// first installs from it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaUpdate,
    ::testing::Values(DeltaCase{"Applied", Delta::GOOD, true, true},
                      DeltaCase{"LocalFileIsNoListedBase", Delta::FOREIGN_BASE, false, false},
                      DeltaCase{"EntryWithoutHash", Delta::NO_HASH, false, false},
                      DeltaCase{"DeltaNoSmallerThanTheDownload", Delta::NOT_SMALLER, false, false},
                      DeltaCase{"DeltaMissingOnTheServer", Delta::MISSING, true, false},
                      DeltaCase{"DeltaDamaged", Delta::DAMAGED, true, false},
                      DeltaCase{"DeltaCutOff", Delta::CUT, true, false},
                      DeltaCase{"DeltaLongerThanListed", Delta::LONGER_THAN_LISTED, true, false},
                      DeltaCase{"ResultDiffersFromTheHash", Delta::WRONG_RESULT, true, false}),
    RowName<&DeltaCase::label>());

#ifndef _WIN32
// Linux by nature: POSIX permission bits.
TEST_F(EngineTest, ADeltaKeepsTheReplacedFilesPermissionBits) {
  const std::string oldContent = PackContent(5, 100000);
  const std::string newContent = NextPackVersion(oldContent, 6);
  const std::string delta = FixtureDelta(oldContent, newContent);
  const std::string prefix = HexOf(oldContent).substr(0, 16);
  WriteFile("host/game.mpr." + prefix + ".zd", delta);
  // No ".mz" is put on the host for this file, so the delta is the only source that can succeed.
  AddLine(std::to_string(newContent.size()) + " " + std::to_string(newContent.size()) + " " +
          std::to_string(DEFAULT_STAMP) + " 1 game.mpr h=" + HexOf(newContent) + " d=" + prefix +
          ":" + std::to_string(delta.size()));
  WriteManifest();
  InstallLocal("game.mpr", oldContent, OLD_STAMP);
  // Mode 0750 has execute bits, which a file created with the usual 0666 lacks, so they can only
  // survive if they are carried over to the new file.
  fs::permissions("game.mpr", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_EQ(ReadFile("game.mpr") == newContent, true);
  EXPECT_EQ(fs::status("game.mpr").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}
#endif

// A delta that the manifest names by its content comes from that name only: its file's name may
// serve another build's delta from the same base (a cache keeps it), and an object that is not
// the bytes its name says is never applied.
struct NamedDeltaCase {
  const char* label;
  // When false, the object's path still carries the true delta's hash, but one byte of its content
  // is changed.
  bool objectIsTheDelta;
  bool fromDelta;
};

void PrintTo(const NamedDeltaCase& c, std::ostream* os) { *os << c.label; }

class NamedDelta : public EngineTest, public ::testing::WithParamInterface<NamedDeltaCase> {};

TEST_P(NamedDelta, IsFetchedByItsContentNameAndMustHashToIt) {
  const auto& c = GetParam();
  const std::string base = PackContent(7, 200000);
  const std::string earlier = NextPackVersion(base, 8);
  const std::string next = NextPackVersion(base, 9);
  // Made from the same base but leading to the earlier version: applied by mistake, it would give
  // a file that does not match the entry's h=.
  const std::string stale = FixtureDelta(base, earlier);
  const std::string delta = FixtureDelta(base, next);
  const std::string prefix = HexOf(base).substr(0, 16);
  const std::string deltaHex = HexOf(delta);
  const std::string byName = std::string("/") + NAME + "." + prefix + ".zd";
  // The folder is the first two digits of the hash and the file name is all 64: a hash starting
  // 3fa9 lies under /objects/3f/.
  const std::string byContent = "/objects/" + deltaHex.substr(0, 2) + "/" + deltaHex;
  WriteFile("host" + byName, stale);
  std::string wrong = delta;
  wrong[wrong.size() / 2] ^= 0x21;
  WriteFile("host" + byContent, c.objectIsTheDelta ? delta : wrong);
  const std::string download = RawDeflate(next);
  WriteFile(std::string("host/") + NAME + ".mz", download);
  // The do= token repeats the base prefix to say which d= it belongs to; the size still comes from
  // d=.
  AddLine(std::to_string(download.size()) + " " + std::to_string(next.size()) + " " +
          std::to_string(DEFAULT_STAMP) + " 1 " + NAME + " h=" + HexOf(next) + " d=" + prefix +
          ":" + std::to_string(delta.size()) + " do=" + prefix + ":" + deltaHex);
  WriteManifest();
  InstallLocal(NAME, base, OLD_STAMP);

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);

  EXPECT_TRUE(ReadFile(NAME) == next);
  EXPECT_EQ(server.RequestCount(byContent), 1u);
  // Holds for the bad object too: the next step after it is the full download, not the delta under
  // the file's name.
  EXPECT_EQ(server.RequestCount(byName), 0u);
  EXPECT_EQ(FileRequests(), c.fromDelta ? 0u : 1u);
  EXPECT_EQ(clock.sleeps, 0) << "a failed delta spent an attempt";
  EXPECT_EQ(context.retryCount, 0);
  EXPECT_TRUE(fs::is_empty("Temp"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedDelta,
                         ::testing::Values(NamedDeltaCase{"ObjectIsTheDelta", true, true},
                                           NamedDeltaCase{"ObjectHoldsOtherBytes", false, false}),
                         RowName<&NamedDeltaCase::label>());

TEST(ManifestEntryTokens, HashAndDeltasAfterTheNameOthersPassedOver) {
  const std::string hash(64, 'a');
  // 4294967295 is the largest size 32 bits hold and must be accepted; the line end must not spoil
  // the last token.
  const auto entry =
      ParseManifestEntry(("10 20 30 1 a/b.pak h=" + hash +
                          " d=0123456789abcdef:77 x=1 d=fedcba9876543210:4294967295\r\n")
                             .c_str());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "a/b.pak");
  ASSERT_TRUE(entry->hash);
  EXPECT_EQ(ToHex(entry->hash->data(), entry->hash->size()), hash);
  ASSERT_EQ(entry->deltas.size(), 2u);
  EXPECT_EQ(entry->deltas[0].basePrefix, "0123456789abcdef");
  EXPECT_EQ(entry->deltas[0].size, 77u);
  EXPECT_EQ(entry->deltas[1].size, 4294967295u);
  EXPECT_FALSE(entry->deltas[0].object);

  // A delta's content name follows its d= in any order; a name for a base that lists no delta,
  // a second name for one base and a malformed name are passed over.
  const std::string first(64, 'b');
  const std::string second(64, 'c');
  // The first do= comes before its d= and wins over the second. Of the two for the base
  // fedcba9876543210, one has 63 digits and the other no hash at all, so that delta stays without
  // a name.
  const auto named = ParseManifestEntry(
      ("10 20 30 1 a/b.pak do=0123456789abcdef:" + first + " d=0123456789abcdef:77" +
       " do=0123456789abcdef:" + second + " do=1111111111111111:" + second +
       " d=fedcba9876543210:5 do=fedcba9876543210:" + first.substr(1) + " do=fedcba9876543210")
          .c_str());
  ASSERT_TRUE(named);
  ASSERT_EQ(named->deltas.size(), 2u);
  ASSERT_TRUE(named->deltas[0].object);
  EXPECT_EQ(ToHex(named->deltas[0].object->data(), 32), first);
  EXPECT_FALSE(named->deltas[1].object);

  // Each of these is not a token the client can act on; the entry stays an entry without it.
  for (const std::string& bad : std::vector<std::string>{
           "h=" + hash.substr(1), "h=" + std::string(64, 'A'), "h=" + hash + "0",
           "d=0123456789abcdef:0", "d=0123456789abcdef:4294967296", "d=0123456789ABCDEF:5",
           "d=0123456789abcde:5", "d=0123456789abcdef:", "d=0123456789abcdef:+5",
           "d=0123456789abcdef5", "h=", "d="}) {
    // Each token is tried alone. They fail on digit count (63, 65 or 15), capital hex digits, a
    // size of 0 or of 4294967296 (one past 32 bits), a sign, or a missing size or colon.
    const auto other = ParseManifestEntry(("10 20 30 1 a/b.pak " + bad).c_str());
    ASSERT_TRUE(other) << bad;
    EXPECT_EQ(other->name, "a/b.pak");
    EXPECT_FALSE(other->hash) << bad;
    EXPECT_TRUE(other->deltas.empty()) << bad;
  }
}

}  // namespace
