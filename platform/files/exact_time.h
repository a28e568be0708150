#pragma once

#include <cstdint>

#include "platform/files/file_time.h"

// A file's time as precisely as the file system keeps it: seconds since 1970-01-01 UTC and the
// nanoseconds within that second. Comparisons that decide whether a file changed use it, not
// FileTime, which would merge times less than 100 ns apart.
struct ExactTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  friend bool operator==(const ExactTime& a, const ExactTime& b) {
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
  }
  friend bool operator!=(const ExactTime& a, const ExactTime& b) { return !(a == b); }
  friend bool operator<(const ExactTime& a, const ExactTime& b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
  }
};

FileTime ExactTimeToFileTime(const ExactTime& time);
ExactTime FileTimeToExactTime(FileTime time);

// The wall clock as the file system stamps files with it (the coarse clock, which may lag the
// precise one by a tick): a time taken here is never later than a file written after it.
ExactTime CoarseWallClock();
