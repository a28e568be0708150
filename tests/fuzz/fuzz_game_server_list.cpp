#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "lists/game_server_list.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The body as the loader stores it: pieces of a list turned into one token text, behind the
  // login program's name, in a 2048-byte buffer.
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string tokens;
  AppendTokenPiece(tokens, body.c_str());
  FUZZ_CHECK(tokens.find('\n') == std::string::npos && tokens.find(' ') == std::string::npos);
  std::string commandLine = ".\\kelda_login.mpr " + tokens;
  if (commandLine.size() > 2047) commandLine.resize(2047);

  struct Guarded {
    RegionRecord regions[MAX_REGIONS];
    unsigned char canary[64];
  };
  // Half a megabyte: made once, not for every input (a fresh one each time was most of the cost).
  static const auto guarded = std::make_unique<Guarded>();
  std::memset(guarded.get(), 0, sizeof(Guarded));
  std::memset(guarded->canary, 0x5A, sizeof guarded->canary);
  ParseGameServerList(commandLine.c_str(), guarded->regions);
  for (unsigned char c : guarded->canary) FUZZ_CHECK(c == 0x5A);
  for (const auto& region : guarded->regions) {
    FUZZ_CHECK(region.number >= 0);
    FUZZ_CHECK(std::memchr(region.name, '\0', sizeof region.name) != nullptr);
    for (int k = 0; k < MAX_SERVERS; ++k) {
      FUZZ_CHECK(std::memchr(region.serverNames[k], '\0', 50) != nullptr);
      FUZZ_CHECK(std::memchr(region.serverArgs[k], '\0', 50) != nullptr);
      FUZZ_CHECK(std::strchr(region.serverArgs[k], '/') == nullptr);
    }
  }
  return 0;
}
