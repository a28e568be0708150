/*
 * Asks statvfs for the file system's figures; f_bavail counts in f_frsize units, with f_bsize
 * standing in when that is zero.
 */
#include "platform/files/free_space.h"

#include <sys/statvfs.h>

std::optional<FreeSpace> FreeSpaceOf(const std::string& path) {
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  FreeSpace space;
  space.blockSize = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  space.availableBytes = static_cast<uint64_t>(fs.f_bavail) * space.blockSize;
  return space;
}
