#pragma once

#include <cstdint>
#include <optional>

// The system's file time: 100-nanosecond units since 1601-01-01 00:00:00 UTC.
using FileTime = uint64_t;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t FILETIME_UNIX_EPOCH_SECONDS = 11644473600ULL;
constexpr uint64_t FILETIME_TICKS_PER_SECOND = 10000000ULL;

// An MS-DOS date and time (the date in the high 16 bits of a manifest stamp, the time in the low
// 16 bits) read as a calendar time without zone. nullopt when a field is out of range: month
// 0 or above 12, a day the month does not have, hour above 23, minute above 59, seconds/2
// above 29.
std::optional<FileTime> DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime);

// A calendar time without zone taken as local time, to UTC, with the machine's current offset
// from UTC (not the offset in force at that date).
FileTime LocalFileTimeToFileTime(FileTime local);

// Both steps: the manifest stamp to the UTC file time that an installed file carries.
std::optional<FileTime> DosStampToUtcFileTime(uint32_t stamp);

// UTC file time to a DOS stamp in the machine's current offset, the inverse of
// DosStampToUtcFileTime for times on even seconds; odd seconds are rounded down.
// nullopt before 1980 or after 2107.
std::optional<uint32_t> UtcFileTimeToDosStamp(FileTime utc);

// The machine's current offset from UTC in seconds (east positive).
long CurrentUtcOffsetSeconds();
