/*
 * Checks the path from the display file to the flags and back, without any dialog. The read cases
 * fill the file, call ReadDisplayConfig on flags that already hold old values, and compare both
 * the flags and what the file holds afterwards, since a read may replace the file. The write cases
 * change flags through SelectMachineClass and SelectDisplayMode, which leave the file alone, and
 * then see which bytes WriteDisplayConfig puts there.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/display_config.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

// Flags as five digits in the order 3D high, 3D medium, 2D low, fullscreen, window.
std::string Flags(const DisplayFlags& f) {
  // Medium stands second here although it comes from the file's last character; "01001" is 3D
  // medium in a window.
  return std::to_string(f.config3dHigh) + std::to_string(f.config3dMedium) +
         std::to_string(f.config2dLow) + std::to_string(f.modeFullScreen) +
         std::to_string(f.modeWindow);
}

// Offset 0 is 1 for 2D low, offset 2 is 0 for fullscreen, and offset 4 is written as 0, 1 or 2 for
// high, medium or low. Read back, this file therefore gives LOW_FULL.
const std::string DEFAULT_FILE = "1 0 2";
const std::string LOW_FULL = "00110";

struct ReadCase {
  const char* label;
  std::optional<std::string> file;  // nullopt: no file
  std::string flags;
  std::string fileAfter;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ReadConfig : public WorkingFolderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadConfig, SetsTheFlagsOrResetsTheFile) {
  const auto& c = GetParam();
  if (c.file) WriteFile(DISPLAY_CONFIG_FILE, *c.file);
  DisplayFlags flags;
  flags.modeWindow = 1;  // stale values must not survive
  flags.config3dMedium = 1;
  ReadDisplayConfig(flags);
  EXPECT_EQ(Flags(flags), c.flags);
  EXPECT_EQ(ReadFile(DISPLAY_CONFIG_FILE), c.fileAfter);
}

// A file counts only if it is exactly five bytes long; a sixth, even a line end, resets it. Within
// five bytes nothing is refused: "x y z" is low and window because neither x nor y is 0, and z is
// not the 1 that means medium.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadConfig,
    ::testing::Values(ReadCase{"Default", "1 0 2", LOW_FULL, "1 0 2"},
                      ReadCase{"HighWindow", "0 1 0", "10001", "0 1 0"},
                      ReadCase{"MediumWinsOverHigh", "0 0 1", "01010", "0 0 1"},
                      ReadCase{"MediumWinsOverLow", "1 0 1", "01010", "1 0 1"},
                      ReadCase{"TwoIsNotMedium", "0 0 2", "10010", "0 0 2"},
                      ReadCase{"OtherCharacters", "x y z", "00101", "x y z"},
                      ReadCase{"SeparatorsNotExamined", "0x0y0", "10010", "0x0y0"},
                      ReadCase{"LineEndMakesSix", "0 0 0\n", LOW_FULL, DEFAULT_FILE},
                      ReadCase{"Empty", "", LOW_FULL, DEFAULT_FILE},
                      ReadCase{"Short", "0 0", LOW_FULL, DEFAULT_FILE},
                      ReadCase{"Long", "0 0 0 0 0 0", LOW_FULL, DEFAULT_FILE},
                      ReadCase{"FiveThenNextLine", "0 1 0\nmore", LOW_FULL, DEFAULT_FILE},
                      ReadCase{"Missing", std::nullopt, LOW_FULL, DEFAULT_FILE}),
    RowName<&ReadCase::label>());

class WriteConfig : public WorkingFolderTest {};

TEST_F(WriteConfig, OkWritesOffsetsZeroTwoAndFourOnly) {
  WriteFile(DISPLAY_CONFIG_FILE, "0x0y0");
  DisplayFlags flags;
  ReadDisplayConfig(flags);
  SelectMachineClass(flags, MachineClass::LOW_2D);
  SelectDisplayMode(flags, DisplayMode::WINDOW);
  ASSERT_TRUE(WriteDisplayConfig(flags));
  // Low writes 1 and 2 at the ends and window writes 1 in the middle, while x and y stay.
  EXPECT_EQ(ReadFile(DISPLAY_CONFIG_FILE), "1x1y2");
}

TEST_F(WriteConfig, MediumAndWindowTurnTheDefaultIntoZeroOneOne) {
  DisplayFlags flags;
  // There is no file yet, so this read also creates the default one, which the write below then
  // changes.
  ReadDisplayConfig(flags);
  SelectMachineClass(flags, MachineClass::MEDIUM_3D);
  SelectDisplayMode(flags, DisplayMode::WINDOW);
  EXPECT_EQ(Flags(flags), "01001");
  ASSERT_TRUE(WriteDisplayConfig(flags));
  EXPECT_EQ(ReadFile(DISPLAY_CONFIG_FILE), "0 1 1");
  DisplayFlags reread;
  ReadDisplayConfig(reread);
  EXPECT_EQ(Flags(reread), "01001");
}

TEST_F(WriteConfig, ClicksWithoutOkLeaveTheFileAndTheNextReadRestoresTheFlags) {
  WriteFile(DISPLAY_CONFIG_FILE, "0 1 0");
  DisplayFlags flags;
  ReadDisplayConfig(flags);
  SelectMachineClass(flags, MachineClass::LOW_2D);
  EXPECT_EQ(ReadFile(DISPLAY_CONFIG_FILE), "0 1 0");
  ReadDisplayConfig(flags);
  EXPECT_EQ(Flags(flags), "10001");
}

TEST_F(WriteConfig, AResetGivesTheFlagsTheDefaultFileStandsFor) {
  WriteFile(DISPLAY_CONFIG_FILE, "broken file");
  DisplayFlags flags;
  ReadDisplayConfig(flags);
  EXPECT_EQ(Flags(flags), LOW_FULL);
  ASSERT_TRUE(WriteDisplayConfig(flags));
  EXPECT_EQ(ReadFile(DISPLAY_CONFIG_FILE), DEFAULT_FILE) << "OK after a reset keeps the default";
}

TEST_F(WriteConfig, AFileGoneBeforeOkIsWrittenWhole) {
  DisplayFlags flags;
  SelectMachineClass(flags, MachineClass::HIGH_3D);
  SelectDisplayMode(flags, DisplayMode::FULL_SCREEN);
  // With no bytes to keep, the write has to supply the separators as well.
  ASSERT_TRUE(WriteDisplayConfig(flags));
  EXPECT_EQ(ReadFile(DISPLAY_CONFIG_FILE), "0 0 0");
}

}  // namespace
