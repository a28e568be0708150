#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The player's rate cap from the options dialog, kept in a file of the client's own in the game
// folder (never in "config.cfg", which the game reads): one line "max-rate=N", N bytes per
// second, 0 for none.
constexpr const char* RATE_FILE = "patchrate.inf";

// The cap kept in `path`; nullopt when there is no file or it holds no such line.
std::optional<uint64_t> ReadRateFile(const std::string& path = RATE_FILE);

// Replaces the file whole; false (and the file as it was) when it cannot be written.
bool WriteRateFile(uint64_t bytesPerSecond, const std::string& path = RATE_FILE);
