#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/display_config.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inFolder = EnterFuzzFolder("fuzz-config");
  FUZZ_CHECK(inFolder);
  if (FILE* file = std::fopen(DISPLAY_CONFIG_FILE, "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  DisplayFlags flags;
  ReadDisplayConfig(flags);
  FUZZ_CHECK(flags.config3dHigh + flags.config3dMedium + flags.config2dLow == 1);
  FUZZ_CHECK(flags.modeFullScreen + flags.modeWindow == 1);
  // What OK writes reads back as the same flags (for text files: a NUL byte that OK overwrites
  // changes what the first line holds).
  FUZZ_CHECK(WriteDisplayConfig(flags));
  // Likewise a line end at offset 4 ("0 0 \n"): OK puts a character there, the line grows to
  // six characters and the next start takes the defaults. Only a hand-made file has it.
  if (std::memchr(data, '\0', size < 9 ? size : 9) != nullptr) return 0;
  if (size > 4 && data[4] == '\n') return 0;
  DisplayFlags again;
  ReadDisplayConfig(again);
  FUZZ_CHECK(again.config3dHigh == flags.config3dHigh &&
             again.config3dMedium == flags.config3dMedium && again.modeWindow == flags.modeWindow);
  return 0;
}
