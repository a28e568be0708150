#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/mkpatch_error.h"

namespace fs = std::filesystem;

namespace {

BuildReport Build() {
  BuildOptions options;
  options.releaseDir = "release";
  options.hostDir = "host";
  return BuildHost(options);
}

// Everything under the current folder: the host, the release and anything beside them.
std::map<std::string, FileIdentity> Everything() { return Snapshot("."); }

class HostSafetyTest : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    WriteFileAt("release/good.txt", "good", ChinaTime(2024, 1, 1, 0, 0, 0));
    WriteFileAt("release/dir/other.txt", "other", ChinaTime(2024, 1, 1, 0, 0, 0));
    Build();
  }
  ScopedChinaTime chinaTime;
};

struct RefusalCase {
  const char* label;
  std::function<void()> spoil;  // adds what must be refused to the release
  const char* refused;          // the path the reason names
  const char* why;              // part of the reason
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class Refusal : public HostSafetyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, NamesTheFileAndLeavesTheHostAsItWas) {
  const auto& c = GetParam();
  c.spoil();
  const auto before = Everything();
  const std::string manifest = ReadFile("host/Update.lst");
  try {
    Build();
    FAIL() << "the build was not refused";
  } catch (const ReleaseRefused& refused) {
    ASSERT_EQ(refused.Reasons().size(), 1u) << refused.what();
    EXPECT_NE(refused.Reasons()[0].find(std::string("refused ") + c.refused), std::string::npos)
        << refused.Reasons()[0];
    EXPECT_NE(refused.Reasons()[0].find(c.why), std::string::npos) << refused.Reasons()[0];
  }
  EXPECT_EQ(Everything(), before);
  EXPECT_EQ(ReadFile("host/Update.lst"), manifest);
}

void Touch(const std::string& path) { WriteFileAt(path, "x", ChinaTime(2024, 1, 1, 0, 0, 0)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"Space", [] { Touch("release/a b.txt"); }, "a b.txt", "white space"},
        RefusalCase{"TabInAFolder", [] { Touch("release/x\ty/f"); }, "x\\x09y/f", "white space"},
        RefusalCase{"NotInGbk", [] { Touch("release/dir/한국어.txt"); }, "dir/한국어.txt",
                    "GBK cannot hold"},
        RefusalCase{"NotUtf8", [] { Touch("release/bad\xFF.txt"); }, "bad\\xFF.txt",
                    "not valid UTF-8"},
        RefusalCase{"ReservedOnWindows", [] { Touch("release/data/aux.dat"); }, "data/aux.dat",
                    "Windows keeps for itself"},
        // Sorted by name, the upper-case spelling comes first and is the one kept.
        RefusalCase{"SpellingsOfOneName",
                    [] {
                      Touch("release/Data/Map.pak");
                      Touch("release/data/map.pak");
                    },
                    "data/map.pak", "only in case"},
        RefusalCase{"TooLong",
                    [] {
                      Touch("release/" + std::string(200, 'd') + "/" + std::string(30, 'f') +
                            "说明说明说明说明说明说明说明说明说明说明说明说明说明说明说明");
                    },
                    "ddd", "291 bytes in GBK"},
        RefusalCase{
            "BeforeDosTime",
            [] { WriteFileAt("release/old.txt", "x", ChinaTime(1979, 12, 31, 23, 59, 59)); },
            "old.txt", "outside 1980 to 2107"},
        RefusalCase{"AfterDosTime",
                    [] { WriteFileAt("release/late.txt", "x", ChinaTime(2108, 1, 1, 0, 0, 0)); },
                    "late.txt", "outside 1980 to 2107"},
        RefusalCase{"Over4GiB",
                    [] {
                      Touch("release/huge.pak");
                      ASSERT_EQ(truncate("release/huge.pak", 4294967296LL), 0);
                    },
                    "huge.pak", "4 GiB - 1"},
        RefusalCase{"FolderInThePlaceOfADownload",
                    [] {
                      Touch("release/x");
                      Touch("release/x.mz/inside");
                    },
                    "x.mz", "would take the place"},
        RefusalCase{"FolderInThePlaceOfTheManifest", [] { Touch("release/Update.lst/inside"); },
                    "Update.lst", "would take the place"},
        RefusalCase{"LinkToAFolder", [] { fs::create_directory_symlink("dir", "release/linked"); },
                    "linked", "link to a folder"},
        RefusalCase{"QuestionMark", [] { Touch("release/what?.txt"); }, "what?.txt",
                    "end the path"},
        RefusalCase{"Backslash", [] { Touch("release/back\\slash"); }, "back\\slash",
                    "folder separator"}),
    RowName<&RefusalCase::label>());

TEST_F(HostSafetyTest, EveryRefusedFileIsNamedInOneGo) {
  Touch("release/a b");
  Touch("release/c d");
  try {
    Build();
    FAIL() << "the build was not refused";
  } catch (const ReleaseRefused& refused) {
    EXPECT_EQ(refused.Reasons().size(), 2u) << refused.what();
  }
}

TEST_F(HostSafetyTest, AFileThatMkpatchDidNotWriteStopsTheBuild) {
  WriteFile("host/robots.txt", "put there by hand");
  const auto before = Everything();
  try {
    Build();
    FAIL() << "the build went on";
  } catch (const MkpatchError& error) {
    EXPECT_NE(std::string(error.what()).find("robots.txt"), std::string::npos) << error.what();
  }
  EXPECT_EQ(Everything(), before);
}

TEST_F(HostSafetyTest, AFolderThatMkpatchDidNotMakeIsNotTaken) {
  WriteFile("elsewhere/notes.txt", "mine");
  BuildOptions options;
  options.releaseDir = "release";
  options.hostDir = "elsewhere";
  EXPECT_THROW(BuildHost(options), MkpatchError);
  EXPECT_EQ(ReadFile("elsewhere/notes.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator("elsewhere"), fs::directory_iterator()), 1);
}

TEST_F(HostSafetyTest, TheHostCannotLieInsideTheRelease) {
  BuildOptions options;
  options.releaseDir = "release";
  options.hostDir = "release/host";
  EXPECT_THROW(BuildHost(options), MkpatchError);
  EXPECT_FALSE(fs::exists("release/host"));
}

TEST_F(HostSafetyTest, AStagingFolderOfAnInterruptedBuildIsRemoved) {
  WriteFile(".host.mkpatch-0badf00d/good.txt.mz", "half written");
  Build();
  EXPECT_FALSE(fs::exists(".host.mkpatch-0badf00d"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

}  // namespace
