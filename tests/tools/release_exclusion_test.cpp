#include "tools/mkpatch/release_exclusion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"

namespace fs = std::filesystem;

namespace {

struct ExclusionCase {
  const char* label;
  std::vector<std::string> patterns;
  const char* path;
  bool folder;
  const char* why;  // nullptr: published
};
void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.label; }

class Exclusion : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(Exclusion, LeavesOutWhatIsMeant) {
  const ExclusionCase& c = GetParam();
  const std::optional<std::string> why = ReleaseExclusion(c.patterns).Why(c.path, c.folder);
  if (c.why) {
    EXPECT_EQ(why.value_or("(published)"), c.why);
  } else {
    EXPECT_FALSE(why) << *why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Exclusion,
    ::testing::Values(
        ExclusionCase{"GitFolderAtTheTop", {}, ".git", true, "version-control folder"},
        ExclusionCase{"SvnFolderDeep", {}, "data/maps/.svn", true, "version-control folder"},
        ExclusionCase{"GitPointerFile", {}, "sub/.git", false, "version-control folder"},
        ExclusionCase{"MercurialInCapitals", {}, ".HG", true, "version-control folder"},
        ExclusionCase{"FinderLitter", {}, "data/.DS_Store", false, "desktop litter"},
        ExclusionCase{"ThumbnailsAnyCase", {}, "pics/thumbs.db", false, "desktop litter"},
        ExclusionCase{"DesktopIni", {}, "desktop.ini", false, "desktop litter"},
        ExclusionCase{"AFolderNamedLikeLitterIsKept", {}, "Thumbs.db", true, nullptr},
        ExclusionCase{"GameFileKept", {}, "data/git.dat", false, nullptr},
        ExclusionCase{"DotFileKept", {}, "data/.gitignore", false, nullptr},
        ExclusionCase{"NameAtAnyDepth", {"*.pdb"}, "bin/x/game.pdb", false, "--exclude *.pdb"},
        ExclusionCase{"StarStaysInAName", {"data/*"}, "data/maps/town.map", false, nullptr},
        ExclusionCase{"StarMatchesItsFolder", {"data/*"}, "data/maps", true, "--exclude data/*"},
        ExclusionCase{"AnchoredAtTheTop", {"maps/*.map"}, "data/maps/town.map", false, nullptr},
        ExclusionCase{"DoubleStarSpans",
                      {"data/**/*.tmp"},
                      "data/a/b/c.tmp",
                      false,
                      "--exclude data/**/*.tmp"},
        ExclusionCase{"DoubleStarSpansNone",
                      {"data/**/*.tmp"},
                      "data/c.tmp",
                      false,
                      "--exclude data/**/*.tmp"},
        ExclusionCase{"LeadingSlashAnchors", {"/logs"}, "data/logs", true, nullptr},
        ExclusionCase{"LeadingSlashAtTheTop", {"/logs"}, "logs", true, "--exclude /logs"},
        ExclusionCase{"FoldersOnlySkipsAFile", {"cache/"}, "cache", false, nullptr},
        ExclusionCase{"FoldersOnlyTakesAFolder", {"cache/"}, "x/cache", true, "--exclude cache/"},
        ExclusionCase{"QuestionMarkIsOneCharacter", {"v?.dat"}, "v10.dat", false, nullptr},
        ExclusionCase{"ClassOfCharacters", {"v[0-9].dat"}, "v7.dat", false, "--exclude v[0-9].dat"},
        ExclusionCase{"NegatedClass", {"v[!0-9].dat"}, "v7.dat", false, nullptr},
        ExclusionCase{"UnclosedBracketIsLiteral", {"a[b"}, "a[b", false, "--exclude a[b"},
        ExclusionCase{
            "SecondPatternMatches", {"*.log", "*.bak"}, "save.bak", false, "--exclude *.bak"},
        ExclusionCase{"CaseIsKeptInPatterns", {"*.PDB"}, "game.pdb", false, nullptr}),
    RowName<&ExclusionCase::label>());

class ExcludingBuild : public WorkingFolderTest {
 protected:
  ScopedChinaTime chinaTime;
};

TEST_F(ExcludingBuild, LeavesOutLitterAndPatternsAndCountsEveryFile) {
  const int64_t when = ChinaTime(2024, 1, 1, 0, 0, 0);
  WriteFileAt("release/game.exe", "game", when);
  WriteFileAt("release/.git/HEAD", "ref", when);
  WriteFileAt("release/.git/objects/ab/cdef", "blob", when);
  WriteFileAt("release/data/.DS_Store", "x", when);
  // A left-out file is not checked: a name the client could not take stops nothing.
  WriteFileAt("release/build logs/out put.txt", "log", when);
  BuildOptions options;
  options.releaseDir = "release";
  options.hostDir = "host";
  options.exclude = {"build logs/"};
  const BuildReport report = BuildHost(options);

  EXPECT_EQ(report.files, 1u);
  std::vector<std::string> leftOut;
  for (const auto& file : report.leftOut) leftOut.push_back(file.path + " " + file.reason);
  EXPECT_EQ(leftOut,
            (std::vector<std::string>{
                ".git/HEAD version-control folder", ".git/objects/ab/cdef version-control folder",
                "build logs/out put.txt --exclude build logs/", "data/.DS_Store desktop litter"}));
  const std::string manifest = ReadFile("host/Update.lst");
  EXPECT_NE(manifest.find(" game.exe "), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("DS_Store"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find(".git"), std::string::npos) << manifest;
  EXPECT_FALSE(fs::exists("host/.git"));
  EXPECT_FALSE(fs::exists("host/data"));
}

}  // namespace
