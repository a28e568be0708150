#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/patch_context.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_folder.h"

// Input: one byte of flags (bit 0: compressed), four bytes of announced size, then the download.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inFolder = EnterFuzzFolder("fuzz-install") && mkdir("Temp", 0777) == 0;
  FUZZ_CHECK(inFolder);
  if (size < 5) return 0;
  const int compression = data[0] & 1;
  uint32_t announced;
  std::memcpy(&announced, data + 1, 4);
  announced %= 1 << 20;  // keeps the runs small; sizes are checked all the same
  if (FILE* file = std::fopen("Temp/download", "wb")) {
    std::fwrite(data + 5, 1, size - 5, file);
    std::fclose(file);
  }
  unlink("game.dat");
  static CPatchContext context;
  char name[260] = "game.dat";
  const int result =
      context.InstallFile("Temp/download", name, 133444736000000000ULL, compression, announced);
  struct stat st {};
  if (result == 1) {
    FUZZ_CHECK(stat("game.dat", &st) == 0 && static_cast<uint64_t>(st.st_size) == announced);
    FUZZ_CHECK(access("Temp/download", F_OK) != 0);
  } else {
    FUZZ_CHECK(stat("game.dat", &st) != 0);
  }
  return 0;
}
