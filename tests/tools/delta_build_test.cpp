#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "app/patch_context.h"
#include "patch/manifest_entry.h"
#include "platform/crypto/sha256.h"
#include "platform/process/clock.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_versions.h"
#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/delta_build.h"
#include "tools/mkpatch/manifest_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PACK = "data/pack.bin";

// Sleeps that pass at once, counted: a retry of the client shows as one.
class CountingClock : public Clock {
 public:
  uint32_t TickCount() override { return now; }
  void Sleep(uint32_t ms) override {
    now += ms;
    ++sleeps;
  }
  uint32_t now = 0;
  int sleeps = 0;
};

class DeltaBuildTest : public WorkingFolderTest {
 protected:
  // Publishes release version `version` (1, 2, ...): the pack as given, a file that never
  // changes, and one that changes completely each time (no delta is worth it); and `small.txt`
  // when it is given.
  BuildReport BuildVersion(int version, const std::string& pack, unsigned history = 2,
                           const std::string& small = "") {
    fs::remove_all("release");
    const int64_t when = ChinaTime(2026, 1, version, 10, 0, 0);
    if (!small.empty()) WriteFileAt("release/small.txt", small, when);
    WriteFileAt(std::string("release/") + PACK, pack, when);
    WriteFileAt("release/keep.txt", "the same every time", ChinaTime(2025, 1, 1, 0, 0, 0));
    WriteFileAt("release/noise.bin", Noise(20000, static_cast<unsigned>(version)), when);
    BuildOptions options;
    options.releaseDir = "release";
    options.hostDir = "host";
    options.deltaHistory = history;
    options.buildTime = 1800000000 + version;
    return BuildHost(options);
  }

  std::optional<ManifestEntry> HostEntry(const std::string& name) {
    for (const auto& line : Lines(ReadFile("host/Update.lst"))) {
      auto entry = ParseManifestEntry(line.c_str());
      if (entry && entry->name == name) return entry;
    }
    return std::nullopt;
  }

  // Updates the installation in "game" from the host as the client does, entry by entry.
  void UpdateGame() {
    HttpTestServer server;
    server.ServeFolder("/", Folder() + "/host");
    fs::create_directories("game/Temp");
    const fs::path top = fs::current_path();
    fs::current_path("game");
    CPatchContext context;
    std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%s/Update.lst",
                  server.BaseUrl().c_str());
    std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s/%%s",
                  server.BaseUrl().c_str());
    context.options.clock = &clock;
    context.state = STATE_PATCHING;
    const bool opened = context.OpenManifest() == 1;
    while (opened && context.ProcessNextEntry() == 1) {
    }
    context.CloseManifest();
    fs::current_path(top);
    ASSERT_TRUE(opened);
    requests = server.Requests();
  }

  size_t RequestsFor(const std::string& path) const {
    size_t n = 0;
    for (const auto& request : requests) n += request.path == path ? 1 : 0;
    return n;
  }

  ScopedChinaTime chinaTime;
  CountingClock clock;
  std::vector<RecordedRequest> requests;
};

struct InstallationCase {
  const char* label;
  int installed;  // the version of the game folder's pack: 0 none, -1 one the host never had
};

void PrintTo(const InstallationCase& c, std::ostream* os) { *os << c.label; }

class EveryInstallation : public DeltaBuildTest,
                          public ::testing::WithParamInterface<InstallationCase> {};

TEST_P(EveryInstallation, TakesTheDeltaFromItsVersionOrElseTheFullDownload) {
  const std::string versions[] = {PackContent(1, 200000),
                                  NextPackVersion(PackContent(1, 200000), 2),
                                  NextPackVersion(NextPackVersion(PackContent(1, 200000), 2), 3)};
  std::string deltaFromFirst;
  for (int v = 0; v < 3; ++v) {
    BuildVersion(v + 1, versions[v]);
    if (v == 1) deltaFromFirst = ToHex(HostEntry(PACK)->deltas.at(0).object.value().data(), 32);
  }

  // The two versions the host served before the third, newest first.
  const auto entry = HostEntry(PACK);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->hash);
  EXPECT_EQ(ToHex(entry->hash->data(), entry->hash->size()), HexOf(versions[2]));
  ASSERT_EQ(entry->deltas.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string base = HexOf(versions[1 - i]).substr(0, 16);
    EXPECT_EQ(entry->deltas[i].basePrefix, base);
    const std::string file = std::string("host/") + PACK + "." + base + ".zd";
    ASSERT_TRUE(FileExists(file));
    EXPECT_EQ(fs::file_size(file), entry->deltas[i].size);
    EXPECT_LT(entry->deltas[i].size, static_cast<uint32_t>(entry->compressedSize) / 2);
    // Also under its content's name, the same file.
    ASSERT_TRUE(entry->deltas[i].object);
    const std::string hex = ToHex(entry->deltas[i].object->data(), 32);
    EXPECT_EQ(HexOf(ReadFile(file)), hex);
    EXPECT_TRUE(fs::equivalent(file, "host/objects/" + hex.substr(0, 2) + "/" + hex));
  }
  // The second build's delta from the first version had the same file name as the third's: its
  // content's name is another.
  EXPECT_NE(deltaFromFirst, ToHex(entry->deltas[1].object->data(), 32));
  EXPECT_TRUE(HostEntry("noise.bin")->deltas.empty())
      << "a delta no smaller than half the download";
  EXPECT_TRUE(HostEntry("keep.txt")->deltas.empty());
  // The versions deltas are made from are not in the served folder.
  EXPECT_FALSE(fs::is_empty(".host.delta-history"));

  const auto& c = GetParam();
  if (c.installed > 0)
    WriteFileAt(std::string("game/") + PACK, versions[c.installed - 1],
                ChinaTime(2026, 1, c.installed, 10, 0, 0));
  if (c.installed < 0)
    WriteFileAt(std::string("game/") + PACK, PackContent(9, 200000),
                ChinaTime(2026, 1, 1, 10, 0, 0));
  UpdateGame();

  EXPECT_TRUE(ReadFile(std::string("game/") + PACK) == versions[2]);
  EXPECT_EQ(ReadFile("game/keep.txt"), "the same every time");
  const bool fromDelta = c.installed > 0;
  const std::string object = HexOf(ReadFile(std::string("host/") + PACK + ".mz"));
  EXPECT_EQ(RequestsFor("/objects/" + object.substr(0, 2) + "/" + object), fromDelta ? 0u : 1u);
  EXPECT_EQ(RequestsFor(std::string("/") + PACK + ".mz"), 0u);
  if (fromDelta) {
    // By its content's name, never by the file's, which a cache may hold from a build before.
    const DeltaRef& taken = entry->deltas[c.installed == 2 ? 0 : 1];
    const std::string hex = ToHex(taken.object->data(), 32);
    EXPECT_EQ(RequestsFor("/objects/" + hex.substr(0, 2) + "/" + hex), 1u);
  }
  for (const auto& request : requests) EXPECT_FALSE(request.path.ends_with(".zd")) << request.path;
  EXPECT_EQ(clock.sleeps, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryInstallation,
                         ::testing::Values(InstallationCase{"TwoVersionsOld", 1},
                                           InstallationCase{"OneVersionOld", 2},
                                           InstallationCase{"NotInstalled", 0},
                                           InstallationCase{"AVersionTheHostNeverHad", -1}),
                         RowName<&InstallationCase::label>());

// The most deltas and the longest name a client can fetch: the line stays within the client's
// line buffer, every delta keeps its d=, and the content's names that do not fit are left out
// (those deltas are asked for by their files' names).
TEST(DeltaManifestLine, StaysWithinTheClientsLineBufferWithTheMostDeltas) {
  for (const size_t nameLength : {size_t{10}, size_t{250}}) {
    SCOPED_TRACE(nameLength);
    ManifestLine entry;
    entry.downloadSize = 2147483647;
    entry.fileSize = 4294967295u;
    entry.dosStamp = 0xFFFFFFFFu;
    entry.compression = 1;
    entry.name = std::string(nameLength, 'n');
    entry.object = Sha256Of("download");
    for (unsigned i = 0; i < MAX_DELTA_HISTORY; ++i) {
      entry.deltas.emplace_back(HexOf("base " + std::to_string(i)), 4294967295u);
      entry.deltaObjects.push_back(Sha256Of("delta " + std::to_string(i)));
    }
    const std::vector<std::string> lines = Lines(ManifestText({entry}, 1800000000));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_LE(lines[3].size() + 1, MAX_ENTRY_LINE);
    const auto parsed = ParseManifestEntry(lines[3].c_str());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->deltas.size(), MAX_DELTA_HISTORY);
    ASSERT_TRUE(parsed->object);
    size_t named = 0;
    for (size_t i = 0; i < parsed->deltas.size(); ++i) {
      if (!parsed->deltas[i].object) continue;
      EXPECT_EQ(*parsed->deltas[i].object, entry.deltaObjects[i]);
      EXPECT_EQ(named, i) << "a later delta named while an earlier one is not";
      ++named;
    }
    // Room for all but the last with a short name, for fewer with a long one.
    EXPECT_EQ(named, nameLength == 10 ? 7u : 4u);
  }
}

TEST_F(DeltaBuildTest, DeltasOfAFileThatNoLongerChangesLeaveTheHostAndComeBackWhenItChanges) {
  const std::string v1 = PackContent(1, 200000);
  const std::string v2 = NextPackVersion(v1, 2);
  const std::string v4 = NextPackVersion(v2, 4);
  BuildVersion(1, v1);
  EXPECT_EQ(BuildVersion(2, v2).deltas, 1u);
  const std::string delta = std::string("host/") + PACK + "." + HexOf(v1).substr(0, 16) + ".zd";
  EXPECT_TRUE(FileExists(delta));

  // Version 3 leaves the pack as it was (same bytes, same time).
  fs::remove_all("release");
  WriteFileAt(std::string("release/") + PACK, v2, ChinaTime(2026, 1, 2, 10, 0, 0));
  WriteFileAt("release/keep.txt", "the same every time", ChinaTime(2025, 1, 1, 0, 0, 0));
  WriteFileAt("release/noise.bin", Noise(20000, 3), ChinaTime(2026, 1, 3, 10, 0, 0));
  BuildOptions options;
  options.releaseDir = "release";
  options.hostDir = "host";
  EXPECT_EQ(BuildHost(options).deltas, 0u);
  EXPECT_FALSE(FileExists(delta));
  EXPECT_TRUE(HostEntry(PACK)->deltas.empty());
  for (const auto& file : fs::recursive_directory_iterator("host")) {
    EXPECT_NE(file.path().extension(), ".zd") << file.path();
  }

  // Changed again: deltas from the version the host serves and from the one before it.
  EXPECT_EQ(BuildVersion(4, v4).deltas, 2u);
  const auto entry = HostEntry(PACK);
  ASSERT_EQ(entry->deltas.size(), 2u);
  EXPECT_EQ(entry->deltas[0].basePrefix, HexOf(v2).substr(0, 16));
  EXPECT_EQ(entry->deltas[1].basePrefix, HexOf(v1).substr(0, 16));
}

TEST_F(DeltaBuildTest, TheHistoryBoundsTheDeltasAndTheKeptVersions) {
  const std::string v1 = PackContent(1, 200000);
  const std::string v2 = NextPackVersion(v1, 2);
  const std::string v3 = NextPackVersion(v2, 3);
  const std::string v4 = NextPackVersion(v3, 4);
  for (unsigned history : {0u, 1u, 3u}) {
    SCOPED_TRACE(history);
    fs::remove_all("host");
    fs::remove_all(".host.delta-history");
    BuildVersion(1, v1, history);
    BuildVersion(2, v2, history);
    BuildVersion(3, v3, history);
    BuildVersion(4, v4, history);
    EXPECT_EQ(HostEntry(PACK)->deltas.size(), history);
    // The history holds what the next build needs besides the host's own download: for
    // three versions, the two before the one served; nothing older.
    const std::string earlier[] = {HexOf(v3), HexOf(v2), HexOf(v1)};
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(FileExists(".host.delta-history/" + earlier[i] + ".1"), i + 1 < history) << i;
    }
  }
}

// A changed file whose download is small enough for a pack gets no delta: the range that brings
// it with its neighbours is one request for all of them, where each delta would be one of its own.
// A larger file next to it keeps its delta.
TEST_F(DeltaBuildTest, ASmallDownloadComesFromItsPackAndNotFromADelta) {
  const std::string v1 = PackContent(1, 200000);
  // 40,000 bytes that do not compress, of which ten change: a delta of a few bytes would do.
  const std::string small = Noise(40000, 5);
  std::string small2 = small;
  small2.replace(20000, 10, "ten bytes!");
  BuildVersion(1, v1, 2, small);
  BuildVersion(2, NextPackVersion(v1, 2), 2, small2);
  const auto packed = HostEntry("small.txt");
  ASSERT_TRUE(packed);
  EXPECT_TRUE(packed->pack.has_value());
  EXPECT_TRUE(packed->deltas.empty());
  const auto large = HostEntry(PACK);
  ASSERT_TRUE(large);
  EXPECT_GT(large->compressedSize, 64 * 1024);
  EXPECT_FALSE(large->pack.has_value());
  EXPECT_EQ(large->deltas.size(), 1u);
}

}  // namespace
