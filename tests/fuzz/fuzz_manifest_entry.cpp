/*
 * Feeds one arbitrary line to ParseManifestEntry and checks that an accepted name is a non-empty
 * piece of that line without white space.
 */
#include <cctype>
#include <cstdint>
#include <string>

#include "patch/manifest_entry.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader hands over at most 1023 bytes a line, NUL-terminated.
  std::string line(reinterpret_cast<const char*>(data), size < 1023 ? size : 1023);
  // Cuts at the first NUL, so the checks below see the same text as the parser.
  line = line.c_str();
  auto entry = ParseManifestEntry(line.c_str());
  if (entry) {
    FUZZ_CHECK(!entry->name.empty());
    FUZZ_CHECK(entry->name.size() < line.size());
    for (char c : entry->name)
      FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(c)) && c != '\0');
    FUZZ_CHECK(line.find(entry->name) != std::string::npos);
  }
  return 0;
}
