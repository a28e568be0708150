#pragma once

#include <cstdint>
#include <string>

// The client's record of the highest serial accepted per signed source, in the game folder:
// "<serial> <source URL>" a line.
constexpr const char* SERIAL_FILE = "patchsig.inf";

// The highest serial recorded for `source`; 0 when there is none.
uint64_t RecordedSerial(const std::string& source);
// Records `serial` for `source` unless a higher one is recorded, replacing the whole file at
// once (a cut leaves the old record, never half a new one).
bool RecordSerial(const std::string& source, uint64_t serial);
