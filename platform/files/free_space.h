#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The room left for this process on the file system that holds `path` (what is kept back for
// the administrator not counted), and the unit in which files take that room.
struct FreeSpace {
  uint64_t availableBytes = 0;
  uint64_t blockSize = 0;
};

// nullopt when the file system cannot tell.
std::optional<FreeSpace> FreeSpaceOf(const std::string& path);
