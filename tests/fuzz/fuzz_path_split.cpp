/*
 * Checks that splitting a path loses nothing: the four parts joined give the input back, and a
 * non-empty extension or folder keeps its dot or closing separator.
 */
#include <cstdint>
#include <string>

#include "platform/text/path_split.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  PathParts parts = SplitPath(path);
  FUZZ_CHECK(parts.drive + parts.folder + parts.base + parts.extension == path);
  FUZZ_CHECK(parts.extension.empty() || parts.extension[0] == '.');
  FUZZ_CHECK(parts.folder.empty() || parts.folder.back() == '/' || parts.folder.back() == '\\');
  return 0;
}
