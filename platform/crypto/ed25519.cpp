/*
 * Verifies Ed25519 signatures through OpenSSL and converts public keys to and from their text
 * form. ParsePublicKeyText accepts what FormatPublicKeyText writes, and KeyId hashes the raw key
 * bytes into the short name that a sidecar's key line carries. The functions share no state, so
 * they need no order of calls.
 */
#include "platform/crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/crypto/sha256.h"

namespace {

constexpr std::string_view KEY_PREFIX = "ed25519-public ";

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const Ed25519Signature& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 is one-shot: no digest is named and the whole message goes in at once.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
  // errors; a plain conversion to bool would take the negative one for success.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<Ed25519PublicKey> ParsePublicKeyText(std::string_view text) {
  std::optional<Ed25519PublicKey> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without LF is taken whole, and the emptied text then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // A second key line is refused even when it repeats the first.
    if (found || !line.starts_with(KEY_PREFIX)) return std::nullopt;
    Ed25519PublicKey key{};
    if (!ParseHex(line.substr(KEY_PREFIX.size()), key.data(), key.size())) return std::nullopt;
    found = key;
  }
  return found;
}

std::string FormatPublicKeyText(const Ed25519PublicKey& key) {
  return std::string(KEY_PREFIX) + ToHex(key.data(), key.size()) + "\n";
}

std::string KeyId(const Ed25519PublicKey& key) {
  const Sha256Digest digest =
      Sha256Of(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // Eight bytes leave room for two keys with the same id, so CheckSidecar tries every key whose id
  // matches.
  return ToHex(digest.data(), 8);
}
