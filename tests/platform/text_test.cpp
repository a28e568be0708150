#include <gtest/gtest.h>

#include <cstring>

#include "platform/text/ascii_case.h"
#include "platform/text/gbk.h"
#include "platform/text/name_case.h"
#include "platform/text/path_split.h"
#include "res/string_table.h"
#include "tests/support/row_names.h"

namespace {

// "中" in GBK is D6 D0; "\" as a trail byte: 0x81 0x5C is a valid GBK character.
const std::string ZHONG = "\xD6\xD0";
const std::string TRAIL_5C = "\x81\x5C";

TEST(GbkText, RoundTripsChineseThroughUtf8) {
  auto gbk = Utf8ToGbk("《Tarvenhold》自动更新");
  ASSERT_TRUE(gbk);
  EXPECT_EQ(GbkToUtf8(*gbk).value(), "《Tarvenhold》自动更新");
  EXPECT_EQ(Utf8ToGbk("中").value(), ZHONG);
}

TEST(GbkText, RefusesWhatCannotConvert) {
  EXPECT_FALSE(Utf8ToGbk("\xF0\x9F\x98\x80"));             // an emoji has no GBK form
  EXPECT_FALSE(GbkToUtf8("\xD6"));                         // a lead byte without its trail
  EXPECT_FALSE(GbkToUtf8("\x81\x0A"));                     // a lead byte before a line feed
  EXPECT_EQ(GbkToUtf8(TRAIL_5C).value(), "\xE4\xB9\x97");  // one character, "\\" inside
  EXPECT_EQ(Utf8ToGbk("\xE4\xB9\x97").value(), TRAIL_5C);
  EXPECT_FALSE(Utf8ToGbk("\xC3"));  // not UTF-8
  EXPECT_EQ(GbkToUtf8Lossy("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
}

struct CutCase {
  const char* label;
  std::string text;
  // Most bytes the cut may keep; it may exceed the text, as in "abc" with 5, which gives 3.
  size_t limit;
  size_t expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class GbkCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(GbkCut, NeverSplitsACharacter) {
  EXPECT_EQ(GbkCutLength(GetParam().text, GetParam().limit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GbkCut,
                         ::testing::Values(CutCase{"ShorterThanTheLimit", "abc", 5, 3},
                                           CutCase{"AsciiCutAtTheLimit", "abc", 2, 2},
                                           CutCase{"HalfACharacterLeftOut", "a" + ZHONG, 2, 1},
                                           CutCase{"WholeCharacterKept", "a" + ZHONG, 3, 3},
                                           CutCase{"SecondCharacterLeftOut", ZHONG + ZHONG, 3, 2},
                                           CutCase{"ZeroLimit", ZHONG, 0, 0},
                                           CutCase{"Gbk_0x815C_KeepsTrailByte", TRAIL_5C + "x", 2,
                                                   2}),
                         RowName<&CutCase::label>());

// Only ASCII letters meet their other case: "[" and "{" differ in the same bit as "A" and "a",
// and a GBK byte is never folded.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {"PATCH.EXX", "patch.exx", true},
      {"Patch.Exx", "pATCH.eXX", true},
      {"patch.ex", "patch.exx", false},
      {"", "", true},
      {"[", "{", false},
      {"@", "`", false},
      {"\xC4\xE3", "\xE4\xE3", false},
      {"\xC4\xE3", "\xC4\xE3", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(EqualIgnoringAsciiCase(row.a, row.b), row.equal) << row.a << " / " << row.b;
  }
}

// The cased letters that GBK holds fold as a Windows folder folds them; everything else, Chinese
// and broken UTF-8 included, is kept as it is.
TEST(NameCase, FoldsTheLettersAWindowsFolderTakesAsOne) {
  struct {
    const char* name;
    const char* folded;
  } rows[] = {
      {"Data/A.PAK", "data/a.pak"},
      {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},  // Greek Sigma Omega
      {"\xD0\x81\xD0\xAF", "\xD1\x91\xD1\x8F"},  // Cyrillic Io Ya
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},          // full-width A
      {"\xE2\x85\xA0", "\xE2\x85\xB0"},          // Roman numeral one
      {"\xE4\xB8\xAD/[Z]", "\xE4\xB8\xAD/[z]"},  // Chinese, brackets
      {"\xCE\xA2", "\xCE\xA2"},                  // unassigned, kept
      {"A\xE4\xB8", "a\xE4\xB8"},                // a cut sequence
  };
  for (const auto& row : rows) EXPECT_EQ(FoldNameCase(row.name), row.folded) << row.name;
}

TEST(StringTable, LoadsEveryTextAsGbk) {
  char buffer[256];
  EXPECT_EQ(LoadStringText(IDS_CONFIRM_STOP, buffer, sizeof buffer),
            static_cast<int>(Utf8ToGbk("您确定要终止更新吗？")->size()));
  EXPECT_EQ(std::string(buffer), *Utf8ToGbk("您确定要终止更新吗？"));
  EXPECT_EQ(LoadStringText(IDS_FILE_NAME, buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "\xCE\xC4\xBC\xFE\xC3\xFB :");
  LoadStringText(IDS_UPDATE_LIST_URL, buffer, sizeof buffer);
  EXPECT_TRUE(std::string(buffer).ends_with("/patchinfo/patchlist.txt")) << buffer;
  EXPECT_EQ(LoadStringText(9999, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(StringTable, CutsAtWholeCharactersAndNeverWritesPastTheBuffer) {
  const std::string title = *Utf8ToGbk("《Tarvenhold》自动更新");  // 2+11+2+8 = 23 bytes
  for (int size = 1; size <= 30; ++size) {
    char buffer[32];
    std::memset(buffer, 'Z', sizeof buffer);
    int n = LoadStringText(IDS_TITLE, buffer, size);
    ASSERT_LT(n, size);
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer[size], 'Z') << "wrote past " << size;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), title.substr(0, static_cast<size_t>(n)));
    EXPECT_TRUE(GbkToUtf8(std::string(buffer, static_cast<size_t>(n))))
        << "half a character at " << n;
  }
}

TEST(StringTable, ATitleOfMoreThan49BytesIsCutTo49WithoutHalfACharacter) {
  // The cut that a 50-byte buffer makes, on a text with a two-byte character across byte 49.
  const std::string text = std::string(48, 'a') + ZHONG + "tail";
  char buffer[50];
  size_t n = CopyGbkTruncated(buffer, sizeof buffer, text);
  // The terminator leaves 49 bytes for text; the character after 48 letters would need 50, so it
  // is dropped whole.
  EXPECT_EQ(n, 48u);
  EXPECT_EQ(std::string(buffer), std::string(48, 'a'));
  const std::string even = std::string(47, 'a') + ZHONG + "tail";
  // 47 letters and one two-byte character fill the 49 bytes exactly, so nothing is lost to
  // rounding.
  EXPECT_EQ(CopyGbkTruncated(buffer, sizeof buffer, even), 49u);
}

struct SplitCase {
  const char* label;
  std::string path, drive, folder, base, extension;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class PathSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PathSplit, KeepsTwoByteCharactersWhole) {
  const auto& c = GetParam();
  PathParts parts = SplitPath(c.path);
  EXPECT_EQ(parts.drive, c.drive);
  EXPECT_EQ(parts.folder, c.folder);
  EXPECT_EQ(parts.base, c.base);
  EXPECT_EQ(parts.extension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathSplit,
    ::testing::Values(
        SplitCase{"NameOnly", "patch.exx", "", "", "patch", ".exx"},
        SplitCase{"SlashFolders", "data/map/a.pak", "", "data/map/", "a", ".pak"},
        SplitCase{"BackslashFolders", "data\\map\\a.pak", "", "data\\map\\", "a", ".pak"},
        SplitCase{"Url", "http://h/x/Update.lst", "", "http://h/x/", "Update", ".lst"},
        SplitCase{"DriveWithoutExtension", "C:\\game\\a", "C:", "\\game\\", "a", ""},
        SplitCase{"DotInAFolderOnly", "dir.d/noext", "", "dir.d/", "noext", ""},
        SplitCase{"TwoDots", "a.tar.gz", "", "", "a.tar", ".gz"},
        // 0x81 0x5C is one character: its trail byte is not a separator.
        SplitCase{"Gbk_0x815C_AsTheName", "d/" + TRAIL_5C + ".txt", "", "d/", TRAIL_5C, ".txt"},
        SplitCase{"Gbk_0x815C_BeforeABackslash", TRAIL_5C + "\\" + TRAIL_5C, "", TRAIL_5C + "\\",
                  TRAIL_5C, ""}),
    RowName<&SplitCase::label>());

}  // namespace
