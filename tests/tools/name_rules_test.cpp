#include <gtest/gtest.h>

#include "tests/support/row_names.h"
#include "tools/mkpatch/name_rules.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct NameCase {
  const char* label;
  std::string path;  // UTF-8, as on disk
  std::string gbk;   // the manifest name, or empty when refused
  const char* why;   // part of the refusal
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ManifestName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ManifestName, IsTheGbkNameOrARefusal) {
  const auto& c = GetParam();
  const ManifestNameCheck check = ToManifestName(c.path);
  if (c.gbk.empty()) {
    EXPECT_FALSE(check.name);
    EXPECT_NE(check.refusal.find(c.why), std::string::npos) << check.refusal;
  } else {
    ASSERT_TRUE(check.name) << check.refusal;
    EXPECT_EQ(*check.name, c.gbk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestName,
    ::testing::Values(
        NameCase{"Plain", "data/a.pak", "data/a.pak", ""},
        NameCase{"Chinese", "资料/说明.txt", "\xD7\xCA\xC1\xCF/\xCB\xB5\xC3\xF7.txt", ""},
        // The trail byte of 乗 is "\": the client keeps it inside the character.
        NameCase{"TrailByteBackslash", "a乗b",
                 "a\x81\x5C"
                 "b",
                 ""},
        // The limit counts GBK bytes, not the longer UTF-8 of the name on disk.
        NameCase{"Exactly259BytesInGbk", std::string(200, 'a') + "/" + Repeat("说", 29),
                 std::string(200, 'a') + "/" + Repeat("\xCB\xB5", 29), ""},
        NameCase{"260BytesInGbk", std::string(250, 'a') + "/说明abcde", "", "260 bytes in GBK"},
        NameCase{"Space", "a b", "", "white space"},
        NameCase{"LineFeed", "a\nb", "", "white space"},
        NameCase{"Control",
                 "a\x01"
                 "b",
                 "", "control character"},
        NameCase{"Backslash", "a\\b", "", "folder separator"},
        NameCase{"Hash", "a#b", "", "end the path"}, NameCase{"Percent", "100%", "", "escape"},
        NameCase{"Drive", "c:x", "", "drive"},
        NameCase{"DirectlyInDownloadFolder", "Temp/a.txt", "", "writes its downloads"},
        NameCase{"DirectlyInDownloadFolderInAnotherCase", "TEMP/a.txt", "", "writes its downloads"},
        NameCase{"BelowDownloadFolder", "Temp/sub/a.txt", "Temp/sub/a.txt", ""},
        NameCase{"Emoji", "a😀", "", "GBK cannot hold"},
        NameCase{"BrokenUtf8", "a\xC3", "", "not valid UTF-8"},
        NameCase{"DeviceName", "data/con.txt", "", "Windows keeps for itself"},
        NameCase{"NumberedPortAsFolder", "LPT1/a", "", "Windows keeps for itself"},
        NameCase{"EndingDot", "readme.", "", "Windows keeps for itself"},
        NameCase{"Stream", "a.txt:x", "", "Windows keeps for itself"}),
    RowName<&NameCase::label>());

TEST(PrintableName, EscapesWhatATerminalWouldNotShow) {
  EXPECT_EQ(PrintableName("说明 ok"), "说明 ok");
  EXPECT_EQ(PrintableName("a\tb\xFF\x1B"), "a\\x09b\\xFF\\x1B");
}

}  // namespace
