#pragma once

#include <cstdint>

// The game's display configuration: a machine class (exactly one of 3D high, 3D medium, 2D low)
// and a display mode (exactly one of fullscreen, window), each flag 0 or 1. The main window
// holds them; "config.cfg" in the working folder keeps them as five characters.
struct DisplayFlags {
  int32_t config3dHigh = 0;
  int32_t config2dLow = 0;
  int32_t modeFullScreen = 0;
  int32_t modeWindow = 0;
  int32_t config3dMedium = 0;
};

constexpr const char* DISPLAY_CONFIG_FILE = "config.cfg";

// Sets the flags from "config.cfg"; a missing or malformed file is replaced by the default.
void ReadDisplayConfig(DisplayFlags& flags);

// Writes the default file [1 0 2] and sets the flags to what it says (2D low, fullscreen).
void WriteDefaultDisplayConfig(DisplayFlags& flags);

// What OK in the options dialog writes: offsets 0, 2 and 4 from the flags; every other byte of
// the file is kept. A file that has gone is written whole. False when nothing could be written.
bool WriteDisplayConfig(const DisplayFlags& flags);

// The radio buttons: each sets its group at once.
enum class MachineClass { HIGH_3D, MEDIUM_3D, LOW_2D };
enum class DisplayMode { FULL_SCREEN, WINDOW };
void SelectMachineClass(DisplayFlags& flags, MachineClass machineClass);
void SelectDisplayMode(DisplayFlags& flags, DisplayMode mode);
