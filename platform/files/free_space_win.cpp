/*
 * Takes the free bytes from the path itself and the cluster size from the root of its volume,
 * which has to be found first.
 */
#include "platform/files/free_space.h"

#include <windows.h>

#include <vector>

#include "platform/files/native_path.h"

std::optional<FreeSpace> FreeSpaceOf(const std::string& path) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return std::nullopt;
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(native.c_str(), &available, &total, &free)) return std::nullopt;
  FreeSpace space;
  space.availableBytes = available.QuadPart;
  // Files take whole clusters: the cluster size of the volume that holds the path.
  std::vector<wchar_t> volume(native.size() + 2);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetVolumePathNameW(native.c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
      GetDiskFreeSpaceW(volume.data(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                        &clusters)) {
    space.blockSize = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
  }
  // Still 0 when either volume call fails: the free bytes are known all the same, so 4096 stands
  // in for the unit and blockSize is never 0.
  if (space.blockSize == 0) space.blockSize = 4096;
  return space;
}
