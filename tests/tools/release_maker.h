#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "tests/support/temp_folder.h"

// The tests' machine runs at UTC+8 without daylight saving time, as the game's players do, so
// that local times and DOS stamps are known in advance.
class ScopedChinaTime {
 public:
  ScopedChinaTime();
  ~ScopedChinaTime();
  ScopedChinaTime(const ScopedChinaTime&) = delete;
  ScopedChinaTime& operator=(const ScopedChinaTime&) = delete;

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// A local time at UTC+8 as Unix seconds.
int64_t ChinaTime(int year, int month, int day, int hour, int minute, int second);

// The manifest's stamp for that local time, as the signed number the manifest carries.
int32_t DosStamp(int year, int month, int day, int hour, int minute, int second);

// Writes `bytes` to `path` (folders created) and gives it the last-write time `unixSeconds`.
void WriteFileAt(const std::string& path, const std::string& bytes, int64_t unixSeconds,
                 long nanoseconds = 0);
void SetLastWrite(const std::string& path, int64_t unixSeconds, long nanoseconds = 0);

// Text that deflate shrinks well and quickly: pages of printable bytes, each a little changed.
void WriteCompressibleFile(const std::string& path, uint64_t size);
std::string Noise(size_t size, unsigned seed);
bool SameContents(const std::string& a, const std::string& b);

struct FileIdentity {
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Every file and folder under `root` by relative path; folders have size 0.
std::map<std::string, FileIdentity> Snapshot(const std::string& root);

// The lines of a text file, without their line feeds.
std::vector<std::string> Lines(const std::string& text);
