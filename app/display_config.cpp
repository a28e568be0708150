/*
 * Translates between five flags and a short text in which characters 0, 2 and 4 are digits.
 * Reading decodes the digits or falls back to the default, and writing encodes the flags again.
 * The selectors change memory only, so a choice outlasts the run only after a write.
 */
#include "app/display_config.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// 3D medium shares '0' with 3D high; the third digit tells them apart.
char MachineChar(const DisplayFlags& flags) {
  return flags.config3dHigh != 0 || flags.config3dMedium != 0 ? '0' : '1';
}
char ModeChar(const DisplayFlags& flags) { return flags.modeFullScreen != 0 ? '0' : '1'; }
char DetailChar(const DisplayFlags& flags) {
  if (flags.config3dMedium != 0) return '1';
  return flags.config3dHigh != 0 ? '0' : '2';
}

}  // namespace

void WriteDefaultDisplayConfig(DisplayFlags& flags) {
  flags = DisplayFlags{};
  flags.config2dLow = 1;
  flags.modeFullScreen = 1;
  // Without the file the flags above still hold for this run; nothing is shown.
  if (FILE* file = std::fopen(DISPLAY_CONFIG_FILE, "w")) {
    for (char c : {'1', ' ', '0', ' ', '2'}) std::fputc(c, file);
    std::fclose(file);
  }
}

void ReadDisplayConfig(DisplayFlags& flags) {
  FILE* file = std::fopen(DISPLAY_CONFIG_FILE, "r");
  if (file == nullptr) {
    WriteDefaultDisplayConfig(flags);
    return;
  }
  // The first line into a cleared 10-byte buffer: at most 9 bytes, its line end kept.
  char line[10] = {};
  for (size_t i = 0; i < 9; ++i) {
    int c = std::fgetc(file);
    if (c == EOF) break;
    line[i] = static_cast<char>(c);
    if (c == '\n') break;
  }
  std::fclose(file);

  int characters = 0;
  for (char c : line) characters += c != '\0' ? 1 : 0;
  // Exactly five non-NUL characters pass: "1 0 2" is accepted, while the same text with a line end
  // counts six and is replaced by the default.
  if (characters != 5) {
    WriteDefaultDisplayConfig(flags);
    return;
  }
  flags.config3dMedium = 0;
  flags.config3dHigh = line[0] == '0' ? 1 : 0;
  flags.config2dLow = line[0] == '0' ? 0 : 1;
  flags.modeFullScreen = line[2] == '0' ? 1 : 0;
  flags.modeWindow = line[2] == '0' ? 0 : 1;
  // The third digit overrides the first: "0 1 1" has just set 3D high, which must be cleared again
  // to leave 3D medium alone.
  if (line[4] == '1') {
    flags.config3dHigh = 0;
    flags.config3dMedium = 1;
    flags.config2dLow = 0;
  }
}

bool WriteDisplayConfig(const DisplayFlags& flags) {
  // Mode "r+" does not truncate, which is what keeps the bytes between and after the digits.
  FILE* file = std::fopen(DISPLAY_CONFIG_FILE, "r+");
  if (file == nullptr) {
    file = std::fopen(DISPLAY_CONFIG_FILE, "w");
    if (file == nullptr) return false;
    const char whole[] = {MachineChar(flags), ' ', ModeChar(flags), ' ', DetailChar(flags)};
    const bool ok = std::fwrite(whole, 1, sizeof whole, file) == sizeof whole;
    return std::fclose(file) == 0 && ok;
  }
  bool ok = true;
  const std::pair<long, char> writes[] = {
      {0, MachineChar(flags)}, {2, ModeChar(flags)}, {4, DetailChar(flags)}};
  for (const auto& [offset, c] : writes) {
    // The first failure skips the remaining writes, but the file is still closed below, where a
    // failed flush also counts.
    ok = ok && std::fseek(file, offset, SEEK_SET) == 0 && std::fputc(c, file) != EOF;
  }
  return std::fclose(file) == 0 && ok;
}

void SelectMachineClass(DisplayFlags& flags, MachineClass machineClass) {
  // Each comparison also clears the classes not chosen, so one flag of the group stays set.
  flags.config3dHigh = machineClass == MachineClass::HIGH_3D ? 1 : 0;
  flags.config3dMedium = machineClass == MachineClass::MEDIUM_3D ? 1 : 0;
  flags.config2dLow = machineClass == MachineClass::LOW_2D ? 1 : 0;
}

void SelectDisplayMode(DisplayFlags& flags, DisplayMode mode) {
  flags.modeFullScreen = mode == DisplayMode::FULL_SCREEN ? 1 : 0;
  flags.modeWindow = mode == DisplayMode::WINDOW ? 1 : 0;
}
