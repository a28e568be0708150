/*
 * Splits an arbitrary line into an update server entry and checks that both fields stay
 * terminated, end on a whole GBK character and leave the canary bytes behind the entry untouched.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "lists/update_server_entry.h"
#include "platform/text/gbk.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// A cut text never ends in a lead byte whose trail was cut away.
bool EndsOnACharacter(const char* text) {
  size_t n = std::strlen(text);
  // Asks for a cut at the full length: a smaller answer means that the last byte is a lead byte
  // without its trail.
  return GbkCutLength(std::string_view(text, n), n) == n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size < 254 ? size : 254);
  line = line.c_str();
  struct {
    UpdateServerEntry entry;
    char canary[16];
  } guarded;
  std::memset(&guarded, 0, sizeof guarded);
  std::memset(guarded.canary, 0x5A, sizeof guarded.canary);
  SplitUpdateServerLine(line.c_str(), guarded.entry);
  for (unsigned char c : guarded.canary) FUZZ_CHECK(c == 0x5A);
  FUZZ_CHECK(std::memchr(guarded.entry.name, '\0', sizeof guarded.entry.name) != nullptr);
  FUZZ_CHECK(std::memchr(guarded.entry.url, '\0', sizeof guarded.entry.url) != nullptr);
  FUZZ_CHECK(EndsOnACharacter(guarded.entry.name));
  FUZZ_CHECK(EndsOnACharacter(guarded.entry.url));
  return 0;
}
