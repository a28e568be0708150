#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "patch/manifest_entry.h"
#include "platform/files/file_ops.h"
#include "tests/support/pack_versions.h"
#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/host_publish.h"
#include "tools/mkpatch/mkpatch_error.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t DAY = 24 * 60 * 60;
constexpr int64_t FIRST_PUBLISH = 1800000000;

// The object paths (inside a host) that a manifest's entries name.
// The objects a manifest names: its entries' own, and with `packs` the packs they lie in.
std::set<std::string> NamedObjects(const std::string& manifest, bool packs = true) {
  std::set<std::string> objects;
  std::vector<std::string> lines;
  std::string text = ReadFile(manifest);
  size_t start = 0;
  for (int number = 0; start < text.size(); ++number) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (number < 3) continue;
    const auto entry = ParseManifestEntry(line.c_str());
    if (!entry) continue;
    for (const Sha256Digest* named : {entry->object ? &*entry->object : nullptr,
                                      entry->pack && packs ? &entry->pack->pack : nullptr}) {
      if (named == nullptr) continue;
      const std::string hex = ToHex(named->data(), named->size());
      objects.insert("objects/" + hex.substr(0, 2) + "/" + hex);
    }
  }
  return objects;
}

class PublishTest : public WorkingFolderTest {
 protected:
  // Release `version`: files that change with each version, one that never does.
  void Release(int version) {
    fs::remove_all("release");
    const int64_t when = ChinaTime(2026, 1, version, 10, 0, 0);
    WriteFileAt("release/same.txt", "unchanged in every release", ChinaTime(2026, 1, 1, 9, 0, 0));
    for (int i = 0; i < 6; ++i) {
      WriteFileAt("release/data/file" + std::to_string(i) + ".dat",
                  "version " + std::to_string(version) + " of file " + std::to_string(i) +
                      std::string(static_cast<size_t>(1000 * (i + 1)), 'x'),
                  when);
    }
    BuildOptions options;
    options.releaseDir = "release";
    options.hostDir = "host";
    options.deltaHistory = 0;
    options.buildTime = when;
    BuildHost(options);
  }

  PublishReport Publish(int64_t now, int keepDays = 7, bool rsync = false,
                        std::function<void(const std::string&)> placed = nullptr) {
    PublishOptions options;
    options.hostDir = "host";
    options.dest = "www";
    options.now = now;
    options.keepDays = keepDays;
    options.rsync = rsync;
    options.placed = std::move(placed);
    return PublishHost(options);
  }

  static bool AllThere(const std::set<std::string>& objects, const std::string& root) {
    for (const auto& object : objects) {
      if (!FileExists(root + "/" + object)) return false;
    }
    return true;
  }
};

// Watched after every file the publish puts in place: whenever a manifest is served, every
// object it names is already there; and the new manifest does get served, after its signature.
TEST_F(PublishTest, AServedManifestNeverNamesAnObjectThatIsNotThereYet) {
  Release(1);
  Publish(FIRST_PUBLISH);
  Release(2);
  const std::set<std::string> second = NamedObjects("host/Update.lst");
  ASSERT_EQ(second.size(), 8u) << "seven downloads and the pack of the small ones";
  ASSERT_FALSE(AllThere(second, "www")) << "release 2 brings objects release 1 did not have";

  std::vector<std::string> order;
  size_t looks = 0;
  Publish(FIRST_PUBLISH + DAY, 7, false, [&](const std::string& file) {
    order.push_back(file);
    ++looks;
    EXPECT_TRUE(AllThere(NamedObjects("www/Update.lst"), "www")) << "after " << file;
  });

  EXPECT_GT(looks, 7u);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "Update.lst");
  EXPECT_TRUE(ReadFile("www/Update.lst") == ReadFile("host/Update.lst"));
  EXPECT_TRUE(AllThere(second, "www"));
  EXPECT_TRUE(ReadFile("www/data/file3.dat.mz") == ReadFile("host/data/file3.dat.mz"))
      << "the downloads under the files' names stay, for older clients";
  for (const auto& object : NamedObjects("host/Update.lst", false)) {
    size_t names = 0;
    for (const auto& file : fs::recursive_directory_iterator("www"))
      names += file.is_regular_file() && fs::equivalent(file.path(), "www/" + object);
    EXPECT_EQ(names, 2u) << object << ": the download under its name is the object's file";
  }
  EXPECT_FALSE(FileExists("www/.mkpatch-state")) << "the build's own record is not served";
  for (const auto& file : fs::recursive_directory_iterator("www"))
    EXPECT_EQ(file.path().string().find(".mkpatch-publishing"), std::string::npos) << file.path();
}

// The same through rsync, to a folder: the manifest of release 2 replaces release 1's, and
// nothing of the build's records goes along.
TEST_F(PublishTest, ThroughRsyncTheNextManifestReplacesTheLastWhole) {
  if (!Exists("/usr/bin/rsync") && !Exists("/bin/rsync")) GTEST_SKIP() << "rsync is not installed";
  Release(1);
  Publish(FIRST_PUBLISH, 7, true);
  Release(2);
  // The second build falls in the same second as the first publish was made in: rsync must not
  // take the new manifest for the old by size and time.
  const PublishReport report = Publish(FIRST_PUBLISH + DAY, 7, true);
  EXPECT_EQ(report.copied, 1u) << "the manifest alone in the second step (unsigned build)";
  EXPECT_TRUE(ReadFile("www/Update.lst") == ReadFile("host/Update.lst"));
  EXPECT_TRUE(AllThere(NamedObjects("host/Update.lst"), "www"));
  EXPECT_FALSE(FileExists("www/.mkpatch-state"));
}

// The objects that only release 1's manifest names are kept for the grace period after release 2
// replaced it, then removed; the objects release 2 names always stay.
TEST_F(PublishTest, ReplacedObjectsStayForTheGracePeriodThenGo) {
  struct Case {
    const char* label;
    int keepDays;
    int64_t after;  // since release 2 was published
    bool firstKept;
  };
  const Case cases[] = {
      {"WithinTheGracePeriod", 7, 6 * DAY, true}, {"AtItsEnd", 7, 7 * DAY, false},
      {"LongAfter", 7, 30 * DAY, false},          {"NoGracePeriod", 0, 0, false},
      {"ALongerOne", 30, 20 * DAY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all("host");
    fs::remove_all("www");
    Release(1);
    Publish(FIRST_PUBLISH, c.keepDays);
    const std::set<std::string> first = NamedObjects("host/Update.lst");
    Release(2);
    const std::set<std::string> second = NamedObjects("host/Update.lst");
    std::set<std::string> onlyFirst;
    for (const auto& object : first) {
      if (!second.count(object)) onlyFirst.insert(object);
    }
    ASSERT_EQ(onlyFirst.size(), 7u) << "same.txt is one object in both; each has its pack";
    const PublishReport published = Publish(FIRST_PUBLISH + DAY, c.keepDays);
    EXPECT_EQ(published.present, 1u) << "same.txt's object was there";
    EXPECT_EQ(published.removed, c.keepDays == 0 ? 7u : 0u);

    const CollectReport collected =
        CollectObjects("www", c.keepDays, FIRST_PUBLISH + DAY + c.after);
    EXPECT_EQ(AllThere(onlyFirst, "www"), c.firstKept);
    for (const auto& object : onlyFirst) EXPECT_EQ(FileExists("www/" + object), c.firstKept);
    EXPECT_TRUE(AllThere(second, "www"));
    EXPECT_EQ(collected.kept, c.firstKept ? 15u : 8u);
    // A second collection finds nothing more to do.
    EXPECT_EQ(CollectObjects("www", c.keepDays, FIRST_PUBLISH + DAY + c.after).removed, 0u);
  }
}

TEST_F(PublishTest, ADeltaIsPublishedAsTheObjectItsEntryNamesAndStaysWhileTheManifestNamesIt) {
  const std::string v1 = PackContent(1, 100000);
  for (int version = 1; version <= 2; ++version) {
    fs::remove_all("release");
    WriteFileAt("release/pack.bin", version == 1 ? v1 : NextPackVersion(v1, 2),
                ChinaTime(2026, 1, version, 10, 0, 0));
    BuildOptions options;
    options.releaseDir = "release";
    options.hostDir = "host";
    options.buildTime = FIRST_PUBLISH + version * DAY;
    BuildHost(options);
  }
  std::optional<ManifestEntry> entry;
  for (const auto& line : Lines(ReadFile("host/Update.lst")))
    if (auto parsed = ParseManifestEntry(line.c_str())) entry = parsed;
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->deltas.size(), 1u);
  ASSERT_TRUE(entry->deltas[0].object);
  const std::string hex = ToHex(entry->deltas[0].object->data(), 32);
  const std::string object = "www/objects/" + hex.substr(0, 2) + "/" + hex;
  const std::string byName = "www/pack.bin." + entry->deltas[0].basePrefix + ".zd";

  Publish(FIRST_PUBLISH + 2 * DAY, 0);
  ASSERT_TRUE(FileExists(object));
  EXPECT_TRUE(fs::equivalent(object, byName)) << "the delta is there twice";
  EXPECT_EQ(CollectObjects("www", 0, FIRST_PUBLISH + 30 * DAY).removed, 0u);
  EXPECT_TRUE(FileExists(object));
}

TEST_F(PublishTest, AFolderThatMkpatchDidNotBuildIsNotPublished) {
  WriteFileAt("notahost/Update.lst", "x\n", FIRST_PUBLISH);
  PublishOptions options;
  options.hostDir = "notahost";
  options.dest = "www";
  options.now = FIRST_PUBLISH;
  EXPECT_THROW(PublishHost(options), MkpatchError);
  EXPECT_FALSE(FileExists("www/Update.lst"));
  EXPECT_THROW(CollectObjects("www", 7, FIRST_PUBLISH), MkpatchError)
      << "nothing is removed from a folder that serves no manifest";
}

}  // namespace
