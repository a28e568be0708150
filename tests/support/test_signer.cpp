/*
 * Makes an Ed25519 key pair and signs messages and sidecars with it. The constructor keeps the raw
 * public key beside the pair; Sidecar names that key by its id, signs the formatted body through
 * Sign and returns the complete text.
 */
#include "tests/support/test_signer.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/crypto/sha256.h"
#include "trust/signed_sidecar.h"

TestSigner::TestSigner() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw std::runtime_error("no Ed25519 key");
  key_ = key;
  // Goes in as the room in `public_` and comes back as the length written.
  size_t size = public_.size();
  EVP_PKEY_get_raw_public_key(key, public_.data(), &size);
}

TestSigner::~TestSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

Ed25519Signature TestSigner::Sign(std::string_view message) const {
  Ed25519Signature signature{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(ctx, signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("signing failed");
  }
  EVP_MD_CTX_free(ctx);
  return signature;
}

std::string TestSigner::Sidecar(const std::string& file, std::string_view data, uint64_t serial,
                                int64_t expires, const std::string& game) const {
  SignedSidecar sidecar;
  sidecar.file = file;
  sidecar.game = game;
  sidecar.sha256 = Sha256Of(data);
  sidecar.serial = serial;
  sidecar.expires = expires;
  sidecar.keyId = KeyId(public_);
  // The body is formatted from the fields above, so they must be set first.
  sidecar.signature = Sign(FormatSidecarBody(sidecar));
  return FormatSignedSidecar(sidecar);
}
