#include "platform/crypto/trusted_keys.h"

#include <cstdlib>
#include <string_view>

#include "platform/crypto/sha256.h"

namespace {

// Written by trusted_keys.cmake: one quoted 64-digit hex string per key, each followed by a
// comma. The configure step has checked every one.
constexpr std::string_view TRUSTED_KEY_HEX[] = {
#include "trusted_keys_list.inc"
    ""};

// Written by trusted_keys.cmake: the game ID as one quoted string, checked at configure time.
constexpr const char* GAME_ID =
#include "trusted_game_id.inc"
    ;

}  // namespace

const char* TrustedGameId() { return GAME_ID; }

const std::vector<Ed25519PublicKey>& TrustedKeys() {
  static const std::vector<Ed25519PublicKey> keys = [] {
    std::vector<Ed25519PublicKey> list;
    for (std::string_view hex : TRUSTED_KEY_HEX) {
      if (hex.empty()) continue;
      Ed25519PublicKey key{};
      // A key that does not parse would leave the client trusting less than its builder meant.
      if (!ParseHex(hex, key.data(), key.size())) std::abort();
      list.push_back(key);
    }
    return list;
  }();
  return keys;
}
