/*
 * Turns packed DOS stamps, FileTime ticks and ExactTime pairs into one another with integer
 * arithmetic. A stamp is unpacked and checked, becomes a day count from 1970, then ticks, and is
 * shifted by the zone offset last; the way back shifts first and then splits off the days. Both
 * ways ask for the offset anew, so a round trip gives the same stamp while that offset stays the
 * same.
 */
#include "platform/files/file_time.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <time.h>

#include "platform/files/exact_time.h"

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Gives the days before each month counted from March: April is 1, and (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1 =
  // 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (month <= 2));
}

}  // namespace

std::optional<FileTime> DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime) {
  const int year = 1980 + (dosDate >> 9);
  const int month = (dosDate >> 5) & 0x0F;
  const int day = dosDate & 0x1F;
  const int hour = dosTime >> 11;
  const int minute = (dosTime >> 5) & 0x3F;
  const int second = (dosTime & 0x1F) * 2;
  // The month is tested first because DaysInMonth uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 58) return std::nullopt;
  const int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<FileTime>(unixSeconds + static_cast<int64_t>(FILETIME_UNIX_EPOCH_SECONDS)) *
         FILETIME_TICKS_PER_SECOND;
}

#ifdef _WIN32
// The C runtime's local time follows the system's zone, or TZ when it is set, as it is here.
long CurrentUtcOffsetSeconds() {
  _tzset();
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_s(&local, &now) != 0) return 0;
  // _mkgmtime reads the local fields as if they were UTC, so at 12:00 UTC a local 14:00 gives
  // 7200.
  return static_cast<long>(_mkgmtime(&local) - now);
}
#else
long CurrentUtcOffsetSeconds() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}
#endif

FileTime LocalFileTimeToFileTime(FileTime local) {
  const int64_t offsetTicks = static_cast<int64_t>(CurrentUtcOffsetSeconds()) *
                              static_cast<int64_t>(FILETIME_TICKS_PER_SECOND);
  return static_cast<FileTime>(static_cast<int64_t>(local) - offsetTicks);
}

std::optional<FileTime> DosStampToUtcFileTime(uint32_t stamp) {
  auto local = DosDateTimeToFileTime(static_cast<uint16_t>(stamp >> 16),
                                     static_cast<uint16_t>(stamp & 0xFFFF));
  if (!local) return std::nullopt;
  return LocalFileTimeToFileTime(*local);
}

std::optional<uint32_t> UtcFileTimeToDosStamp(FileTime utc) {
  const int64_t seconds = static_cast<int64_t>(utc / FILETIME_TICKS_PER_SECOND) -
                          static_cast<int64_t>(FILETIME_UNIX_EPOCH_SECONDS) +
                          CurrentUtcOffsetSeconds();
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // The remainder takes the sign of seconds: -1 becomes day -1 and second 86399, so the time of
  // day is never negative.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  // The stamp has seven bits for the year; the year tested is the local one, after the offset.
  if (year < 1980 || year > 1980 + 127) return std::nullopt;
  const uint32_t dosDate = (static_cast<uint32_t>(year - 1980) << 9) | (month << 5) | day;
  const uint32_t dosTime = (static_cast<uint32_t>(rest / 3600) << 11) |
                           (static_cast<uint32_t>((rest / 60) % 60) << 5) |
                           static_cast<uint32_t>((rest % 60) / 2);
  return (dosDate << 16) | dosTime;
}

FileTime ExactTimeToFileTime(const ExactTime& time) {
  // Seconds before 1970 wrap as unsigned and come right with the addition: -1 gives 11644473599.
  // Nanoseconds below a full 100 are dropped.
  return (static_cast<FileTime>(time.seconds) + FILETIME_UNIX_EPOCH_SECONDS) *
             FILETIME_TICKS_PER_SECOND +
         static_cast<FileTime>(time.nanoseconds) / 100;
}

ExactTime FileTimeToExactTime(FileTime ft) {
  ExactTime time;
  time.seconds = static_cast<int64_t>(ft / FILETIME_TICKS_PER_SECOND) -
                 static_cast<int64_t>(FILETIME_UNIX_EPOCH_SECONDS);
  time.nanoseconds = static_cast<int64_t>((ft % FILETIME_TICKS_PER_SECOND) * 100);
  return time;
}

#ifdef _WIN32
// The clock the file system stamps files with.
ExactTime CoarseWallClock() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return FileTimeToExactTime(static_cast<FileTime>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}
#else
ExactTime CoarseWallClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return {now.tv_sec, now.tv_nsec};
}
#endif
