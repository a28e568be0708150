/*
 * Stores three row numbers as text at fixed places in an existing file, one seek and write each,
 * skipping the remaining writes after a failure.
 */
#include "lists/selection_log.h"

#include <cstdio>
#include <cstring>

bool WriteSelectionLog(int32_t updateServerIndex, int32_t regionIndex, int32_t gameServerIndex) {
  FILE* file = std::fopen("sellog.inf", "r+b");
  if (file == nullptr) return false;
  bool ok = true;
  const int32_t values[3] = {updateServerIndex, regionIndex, gameServerIndex};
  const long offsets[3] = {0, 10, 20};
  for (int i = 0; i < 3; ++i) {
    // Each 100-byte write overwrites the NUL tail of the one before.
    char buffer[100];
    std::memset(buffer, 0, sizeof buffer);
    std::snprintf(buffer, sizeof buffer, "%d", values[i]);
    ok = ok && std::fseek(file, offsets[i], SEEK_SET) == 0 &&
         std::fwrite(buffer, 1, sizeof buffer, file) == sizeof buffer;
  }
  // The file is closed even after a failed write, and the close counts because buffered bytes may
  // only reach the file then.
  return std::fclose(file) == 0 && ok;
}
