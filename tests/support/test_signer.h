#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto/ed25519.h"

// The game the tests' signed clients are built for.
inline constexpr const char* TEST_GAME = "test-game";

// An Ed25519 key made when the test runs (no key is kept anywhere), signing sidecars the way
// the publisher's tool does.
class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  const Ed25519PublicKey& PublicKey() const { return public_; }
  // The sidecar text of `data` published as `file`, for `game` (empty: the older form that
  // names no game).
  std::string Sidecar(const std::string& file, std::string_view data, uint64_t serial,
                      int64_t expires = 0, const std::string& game = TEST_GAME) const;
  // The signature of the exact bytes of `message`.
  Ed25519Signature Sign(std::string_view message) const;

 private:
  void* key_;  // EVP_PKEY
  Ed25519PublicKey public_{};
};
