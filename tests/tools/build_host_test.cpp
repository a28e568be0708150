#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/patch_context.h"
#include "patch/manifest_entry.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_time.h"
#include "platform/files/manifest_path.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/pack_build.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MIB = 1 << 20;
// Manifest names are GBK bytes while the release folder uses UTF-8 names; ManifestNameToPath leads
// from the first to the second.
const std::string GBK_NAME = "\xD7\xCA\xC1\xCF/\xCB\xB5\xC3\xF7.txt";  // 资料/说明.txt

struct EntryLine {
  int32_t compressedSize = 0;
  uint32_t fileSize = 0;
  int32_t stamp = 0;
  int32_t compression = 0;
  char name[260] = {};
};

// The fields of an entry line, read the way the client reads them.
EntryLine ParseEntry(const std::string& line) {
  EntryLine entry;
  EXPECT_EQ(std::sscanf(line.c_str(), "%d %u %d %d %259s", &entry.compressedSize, &entry.fileSize,
                        &entry.stamp, &entry.compression, entry.name),
            5)
      << line;
  return entry;
}

std::string FileHash(const std::string& path) {
  const auto hash = Sha256OfFile(path);
  EXPECT_TRUE(hash) << path;
  // A file that can't be hashed has already failed the test above; the empty string just lets the
  // comparison go on.
  return hash ? ToHex(hash->data(), hash->size()) : "";
}

// A small download's line may end in the p= of its place in a pack, which holds the download's
// very bytes there; larger and empty ones have none. The line without that token.
std::string CheckPackPlace(const std::string& line, const std::string& host,
                           const std::string& download) {
  const uint64_t size = fs::file_size(download);
  const size_t at = line.find(" p=");
  EXPECT_TRUE(at == std::string::npos || (size > 0 && size <= PACKED_DOWNLOAD)) << line;
  if (at == std::string::npos) return line;
  const std::optional<ManifestEntry> entry = ParseManifestEntry(line.c_str());
  EXPECT_TRUE(entry && entry->pack) << line;
  if (!entry || !entry->pack) return line;
  EXPECT_EQ(entry->pack->length, size) << line;
  const std::string hex = ToHex(entry->pack->pack.data(), entry->pack->pack.size());
  const std::string pack = ReadFile(host + "/objects/" + hex.substr(0, 2) + "/" + hex);
  EXPECT_EQ(FileHash(host + "/objects/" + hex.substr(0, 2) + "/" + hex), hex);
  EXPECT_LE(entry->pack->offset + size, pack.size()) << line;
  EXPECT_TRUE(pack.substr(entry->pack->offset, size) == ReadFile(download)) << line;
  return line.substr(0, at);
}

// Every entry line ends in the h= of its release file and the o= of its download, which the
// host also holds under the object's name, and, for a small download, its place in a pack.
void ExpectHashesOfTheRelease(const std::vector<std::string>& lines,
                              const std::string& host = "host") {
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string name = ParseEntry(lines[i]).name;
    const auto path = ManifestNameToPath(name);
    ASSERT_TRUE(path) << lines[i];
    const std::string object = FileHash(host + "/" + name + ".mz");
    const std::string unpacked = CheckPackPlace(lines[i], host, host + "/" + name + ".mz");
    EXPECT_TRUE(unpacked.ends_with(" h=" + FileHash("release/" + *path) + " o=" + object))
        << lines[i];
    EXPECT_TRUE(fs::equivalent(host + "/" + name + ".mz",
                               host + "/objects/" + object.substr(0, 2) + "/" + object))
        << lines[i];
  }
}

class BuildHostTest : public WorkingFolderTest {
 protected:
  BuildReport Build(bool full = false, unsigned jobs = 0, const std::string& host = "host",
                    int level = 9) {
    BuildOptions options;
    options.level = level;
    options.releaseDir = "release";
    options.hostDir = host;
    options.full = full;
    options.jobs = jobs;
    options.buildTime = BUILD_TIME;
    return BuildHost(options);
  }

  // Installs every entry of the host's manifest into `game` with the client's own installer and
  // checks that the result is the release's file, with a time the client finds current.
  void InstallEverythingWithTheClient(const std::string& host) {
    const auto lines = Lines(ReadFile(host + "/Update.lst"));
    fs::create_directories("game/Temp");
    const fs::path top = fs::current_path();
    for (size_t i = 3; i < lines.size(); ++i) {
      const EntryLine entry = ParseEntry(lines[i]);
      const auto path = ManifestNameToPath(entry.name);
      ASSERT_TRUE(path) << lines[i];
      fs::copy_file(fs::path(host) / (std::string(entry.name) + ".mz"), "game/Temp/download");
      const std::optional<FileTime> fileTime =
          DosStampToUtcFileTime(static_cast<uint32_t>(entry.stamp));
      ASSERT_TRUE(fileTime) << lines[i];
      fs::current_path("game");
      CPatchContext context;
      char nameBuffer[260] = {};
      std::strcpy(nameBuffer, entry.name);
      const int installed = context.InstallFile("Temp/download", nameBuffer, *fileTime,
                                                entry.compression, entry.fileSize);
      fs::current_path(top);
      ASSERT_EQ(installed, 1) << lines[i];

      const std::string release = "release/" + *path;
      EXPECT_TRUE(SameContents("game/" + *path, release)) << *path;
      // What the client compares on its next run: size and last-write time.
      const auto local = GetFileInfo("game/" + *path);
      ASSERT_TRUE(local);
      EXPECT_EQ(local->size, entry.fileSize);
      EXPECT_EQ(local->lastWrite, *fileTime);
      // The stamp is the release file's time with odd seconds and fractions rounded down.
      const FileTime releaseTime = GetFileInfo(release)->lastWrite;
      EXPECT_EQ(*fileTime, releaseTime - releaseTime % (2 * FILETIME_TICKS_PER_SECOND)) << *path;
    }
  }

  // This is 2026-12-15 11:15:22 UTC, the text expected in the title line.
  static constexpr int64_t BUILD_TIME = 1797333322;
  ScopedChinaTime chinaTime;
};

TEST_F(BuildHostTest, HostOfASmallReleaseListsEveryFileAndTheClientInstallsEachOne) {
  WriteFileAt("release/patch.exx", std::string(2000, 'c'), ChinaTime(2024, 3, 5, 12, 34, 56));
  WriteFileAt("release/a.txt", "hello\n", ChinaTime(2024, 3, 5, 12, 34, 57), 500000000);
  WriteFileAt("release/empty.dat", "", ChinaTime(1980, 1, 1, 0, 0, 0));
  WriteFileAt("release/noise.bin", Noise(300000, 3), ChinaTime(2107, 12, 31, 23, 59, 59));
  WriteFileAt("release/资料/说明.txt", std::string(5000, 'z') + "说明",
              ChinaTime(2023, 12, 31, 23, 59, 58));
  WriteCompressibleFile("release/maps/town.map", 3 * MIB + 12345);
  SetLastWrite("release/maps/town.map", ChinaTime(2025, 6, 1, 8, 0, 1));
  WriteCompressibleFile("release/big/world.pak", 100 * MIB);
  SetLastWrite("release/big/world.pak", ChinaTime(2025, 6, 1, 8, 0, 0));

  const BuildReport report = Build();
  EXPECT_EQ(report.files, 7u);
  EXPECT_EQ(report.compressed, 4u);
  EXPECT_EQ(report.stored,
            3u);  // deflate makes none of the empty file, the noise and a.txt smaller
  EXPECT_EQ(report.reused, 0u);

  const auto lines = Lines(ReadFile("host/Update.lst"));
  ASSERT_EQ(lines.size(), 3u + 7u);
  EXPECT_NE(lines[0].find("mkpatch"), std::string::npos);
  EXPECT_NE(lines[0].find("2026-12-15 11:15:22 UTC"), std::string::npos) << lines[0];
  const uint64_t total = 2000 + 6 + 300000 + 5006 + 3 * MIB + 12345 + 100 * MIB;
  EXPECT_EQ(lines[1], "1 1797333322 " + std::to_string(total % (uint64_t{1} << 31)));
  EXPECT_EQ(lines[2], "7");

  struct Expected {
    std::string name;
    uint64_t size;
    int32_t stamp;
    int compression;
  };
  // The client's own new version first, then by the bytes of the GBK names.
  const Expected expected[] = {
      {"patch.exx", 2000, DosStamp(2024, 3, 5, 12, 34, 56), 1},
      {"a.txt", 6, DosStamp(2024, 3, 5, 12, 34, 56), 0},
      {"big/world.pak", 100 * MIB, DosStamp(2025, 6, 1, 8, 0, 0), 1},
      {"empty.dat", 0, DosStamp(1980, 1, 1, 0, 0, 0), 0},
      {"maps/town.map", 3 * MIB + 12345, DosStamp(2025, 6, 1, 8, 0, 0), 1},
      {"noise.bin", 300000, DosStamp(2107, 12, 31, 23, 59, 58), 0},
      {GBK_NAME, 5006, DosStamp(2023, 12, 31, 23, 59, 58), 1},
  };
  EXPECT_LT(expected[5].stamp, 0) << "a stamp after 2043 is written as a negative number";
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const std::string download = "host/" + e.name + ".mz";
    ASSERT_TRUE(FileExists(download)) << e.name;
    const uint64_t downloadSize = fs::file_size(download);
    const auto path = ManifestNameToPath(e.name);
    ASSERT_TRUE(path) << e.name;
    // Every small download lies in the pack, the empty file's and the large ones' do not.
    EXPECT_EQ(lines[3 + i].find(" p=") != std::string::npos,
              downloadSize > 0 && downloadSize <= PACKED_DOWNLOAD)
        << lines[3 + i];
    EXPECT_EQ(CheckPackPlace(lines[3 + i], "host", download),
              std::to_string(downloadSize) + " " + std::to_string(e.size) + " " +
                  std::to_string(e.stamp) + " " + std::to_string(e.compression) + " " + e.name +
                  " h=" + FileHash("release/" + *path) + " o=" + FileHash(download));
    // The download's second name, by its content, is the same file.
    const std::string object = FileHash(download);
    EXPECT_TRUE(fs::equivalent(download, "host/objects/" + object.substr(0, 2) + "/" + object))
        << e.name;
    // The client's entry parser, as released before the hash token existed, reads the line
    // as the five fields it knows.
    const std::optional<ManifestEntry> parsed = ParseManifestEntry(lines[3 + i].c_str());
    ASSERT_TRUE(parsed) << lines[3 + i];
    EXPECT_EQ(parsed->compressedSize, static_cast<int32_t>(downloadSize));
    EXPECT_EQ(parsed->fileSize, e.size);
    EXPECT_EQ(parsed->timeStamp, static_cast<uint32_t>(e.stamp));
    EXPECT_EQ(parsed->compression, e.compression);
    EXPECT_EQ(parsed->name, e.name);
    if (e.compression == 0) {
      EXPECT_EQ(downloadSize, e.size) << e.name;
    } else {
      EXPECT_LT(downloadSize, e.size) << e.name;
    }
  }
  EXPECT_LT(fs::file_size("host/big/world.pak.mz"), 2 * MIB);

  InstallEverythingWithTheClient("host");
}

TEST_F(BuildHostTest, ThePostUpdateProgramComesBeforeTheNewClientAndIsMissedWhenAbsent) {
  struct Case {
    bool withPostUpdate;
    bool withClient;
    std::vector<std::string> order;
    bool warned;
  };
  const Case cases[] = {
      {true, true, {"rvq.mpr", "patch.exx", "a.txt", "zz.txt"}, false},
      {false, true, {"patch.exx", "a.txt", "zz.txt"}, true},
      {true, false, {"rvq.mpr", "a.txt", "zz.txt"}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all("release");
    fs::remove_all("host");
    const FileTime time = ChinaTime(2024, 3, 5, 12, 34, 56);
    WriteFileAt("release/zz.txt", "z", time);
    WriteFileAt("release/a.txt", "a", time);
    if (c.withClient) WriteFileAt("release/patch.exx", "new client", time);
    if (c.withPostUpdate) WriteFileAt("release/rvq.mpr", "post-update", time);

    const BuildReport report = Build();
    const auto lines = Lines(ReadFile("host/Update.lst"));
    std::vector<std::string> names;
    for (size_t i = 3; i < lines.size(); ++i)
      names.push_back(ParseManifestEntry(lines[i].c_str())->name);
    EXPECT_EQ(names, c.order);
    const bool warned =
        std::any_of(report.warnings.begin(), report.warnings.end(),
                    [](const std::string& w) { return w.find("rvq.mpr") != std::string::npos; });
    EXPECT_EQ(warned, c.warned) << c.order.front();
  }
}

TEST_F(BuildHostTest, RebuildKeepsTheDownloadsOfUntouchedFilesAndRecompressesTheTouchedOne) {
  const int64_t when = ChinaTime(2024, 1, 2, 3, 4, 6);
  WriteFileAt("release/keep.txt", std::string(20000, 'k'), when);
  WriteFileAt("release/data/touched.dat", std::string(30000, 't'), when);
  WriteFileAt("release/data/also.dat", Noise(5000, 9), when);
  WriteFileAt("release/gone.txt", "removed from the next release", when);
  Build();
  const auto before = Snapshot("host");

  SetLastWrite("release/data/touched.dat", when + 3600);
  fs::remove("release/gone.txt");
  const BuildReport report = Build();
  EXPECT_EQ(report.reused, 2u);
  EXPECT_EQ(report.compressed + report.stored, 1u);

  const auto after = Snapshot("host");
  // Kept downloads are the very same files (hard links from the previous host): same inode,
  // same modification time.
  EXPECT_EQ(after.at("keep.txt.mz"), before.at("keep.txt.mz"));
  EXPECT_EQ(after.at("data/also.dat.mz"), before.at("data/also.dat.mz"));
  EXPECT_NE(after.at("data/touched.dat.mz").inode, before.at("data/touched.dat.mz").inode);
  EXPECT_EQ(after.count("gone.txt.mz"), 0u);

  const auto lines = Lines(ReadFile("host/Update.lst"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "3");
  EXPECT_EQ(ParseEntry(lines[4]).stamp, DosStamp(2024, 1, 2, 4, 4, 6)) << lines[4];
  ExpectHashesOfTheRelease(lines);
  InstallEverythingWithTheClient("host");

  // Nothing is left beside the host folder.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()),
            3);  // release, host, game

  const BuildReport full = Build(true);
  EXPECT_EQ(full.reused, 0u);
  EXPECT_NE(Snapshot("host").at("keep.txt.mz").inode, after.at("keep.txt.mz").inode);
}

// A file rewritten with as many bytes within the same second as the last build differs only in
// the fraction of its time: that is enough to compress it again.
TEST_F(BuildHostTest, ASameSizeRewriteWithinOneSecondIsCompressedAgain) {
  const int64_t when = ChinaTime(2024, 1, 2, 3, 4, 6);
  WriteFileAt("release/same.txt", std::string(20000, 'a'), when, 100000000);
  Build();
  WriteFileAt("release/same.txt", std::string(20000, 'b'), when, 200000000);
  const BuildReport report = Build();
  EXPECT_EQ(report.reused, 0u);
  EXPECT_EQ(report.compressed + report.stored, 1u);
  ExpectHashesOfTheRelease(Lines(ReadFile("host/Update.lst")));
  InstallEverythingWithTheClient("host");
}

TEST_F(BuildHostTest, AHostRecordedBeforeHashesKeepsItsDownloadsAndGainsHashes) {
  const int64_t when = ChinaTime(2024, 1, 2, 3, 4, 6);
  WriteCompressibleFile("release/one.pak", 2 * MIB + 7);
  SetLastWrite("release/one.pak", when);
  WriteFileAt("release/a.txt", "a", when);
  Build();
  const auto before = Snapshot("host");
  // The record as the previous version of mkpatch wrote it: no hash column.
  std::string old = "mkpatch-state 1\n";
  for (const auto& line : Lines(ReadFile("host/.mkpatch-state"))) {
    if (line.starts_with("mkpatch-state")) continue;
    std::vector<std::string> fields;
    for (size_t at = 0, end; at <= line.size(); at = end + 1) {
      end = std::min(line.find(' ', at), line.size());
      fields.push_back(line.substr(at, end - at));
    }
    ASSERT_EQ(fields.size(), 7u) << line;
    fields.erase(fields.begin() + 5);
    for (size_t i = 0; i < fields.size(); ++i)
      old += fields[i] + (i + 1 < fields.size() ? " " : "\n");
  }
  WriteFile("host/.mkpatch-state", old);

  EXPECT_EQ(Build().reused, 2u);
  EXPECT_EQ(Snapshot("host").at("one.pak.mz"), before.at("one.pak.mz"));
  ExpectHashesOfTheRelease(Lines(ReadFile("host/Update.lst")));
  EXPECT_TRUE(ReadFile("host/.mkpatch-state").starts_with("mkpatch-state 2\n"));
}

TEST_F(BuildHostTest, DownloadsDoNotDependOnTheNumberOfThreads) {
  const int64_t when = ChinaTime(2024, 1, 2, 3, 4, 6);
  WriteCompressibleFile("release/one.pak", 5 * MIB + 7);
  SetLastWrite("release/one.pak", when);
  WriteFileAt("release/two.bin", Noise(2 * MIB + 3, 4), when);
  for (int i = 0; i < 20; ++i)
    WriteFileAt("release/small/" + std::to_string(i), std::string(100 + i, 's'), when);

  Build(false, 1, "host1");
  Build(false, 3, "host3");
  EXPECT_EQ(ReadFile("host1/Update.lst"), ReadFile("host3/Update.lst"));
  ExpectHashesOfTheRelease(Lines(ReadFile("host3/Update.lst")),
                           "host3");  // pieces hashed in file order
  for (const auto& entry : fs::recursive_directory_iterator("host1")) {
    if (entry.is_regular_file()) {
      const auto relative = fs::relative(entry.path(), "host1");
      EXPECT_EQ(ReadFile(entry.path()), ReadFile("host3" / relative)) << relative;
    }
  }
  InstallEverythingWithTheClient("host3");
}

TEST_F(BuildHostTest, TheFastestLevelMakesLargerDownloadsThatInstallAlike) {
  // The same release is built at level 1 and at the default level 9, and the smaller effort must
  // show in a larger download.
  WriteCompressibleFile("release/one.pak", 3 * MIB + 5);
  Build(false, 2, "fast", 1);
  Build(false, 2, "best");
  EXPECT_GT(fs::file_size("fast/one.pak.mz"), fs::file_size("best/one.pak.mz"));
  InstallEverythingWithTheClient("fast");
}

}  // namespace
