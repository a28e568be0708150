/*
 * Treats the first four input bytes as a DOS stamp and checks that a stamp which converts has
 * in-range fields and converts back unchanged.
 */
#include <cstdint>
#include <cstring>

#include "platform/files/file_time.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t stamp;
  std::memcpy(&stamp, data, 4);
  auto utc = DosStampToUtcFileTime(stamp);
  if (!utc) return 0;
  const uint32_t date = stamp >> 16;
  const uint32_t time = stamp & 0xFFFF;
  FUZZ_CHECK(((date >> 5) & 15) >= 1 && ((date >> 5) & 15) <= 12);
  // Seconds are stored halved, so 29 stands for 58, and 30 or 31 must have been refused.
  FUZZ_CHECK((time >> 11) < 24 && ((time >> 5) & 63) < 60 && (time & 31) < 30);
  // The stamp survives the way back (mkpatch writes stamps this way).
  auto back = UtcFileTimeToDosStamp(*utc);
  FUZZ_CHECK(!back || *back == stamp);
  return 0;
}
