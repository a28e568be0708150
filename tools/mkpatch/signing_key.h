#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/ed25519.h"
#include "trust/signed_sidecar.h"

// What `mkpatch keygen DIR` writes: the secret key (PEM PKCS#8, readable by its owner only,
// encrypted when a passphrase is given) and the public key's text, which the client's build
// takes.
inline constexpr std::string_view SECRET_KEY_FILE = "signing.key";
inline constexpr std::string_view PUBLIC_KEY_FILE = "signing.pub";

struct evp_pkey_st;

// Asks the operator for the passphrase of an encrypted key (a terminal prompt); nullopt when
// nobody can be asked. Called only for a key that needs one and was given none.
using PassphraseAsker = std::function<std::optional<std::string>(const std::string& keyPath)>;

// An Ed25519 secret key, loaded for signing.
class SigningKey {
 public:
  // Throws MkpatchError when the file cannot be read, is a public key or not an Ed25519 secret
  // key, wants a passphrase that was not given (and `ask` could not get) or does not open it, or
  // can be read by anyone but its owner.
  static SigningKey Load(const std::string& path, const std::optional<std::string>& passphrase,
                         const PassphraseAsker& ask = nullptr);
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  const Ed25519PublicKey& PublicKey() const { return publicKey_; }
  Ed25519Signature Sign(std::string_view message) const;
  // The full text of a sidecar for `sidecar` (its key and signature are filled in here).
  std::string SignSidecar(SignedSidecar sidecar) const;

 private:
  explicit SigningKey(evp_pkey_st* key);
  evp_pkey_st* key_ = nullptr;
  Ed25519PublicKey publicKey_{};
};

struct KeyPairFiles {
  std::string secretPath;
  std::string publicPath;
  std::string keyId;
};

// Makes a new key pair in `dir` (created with the folders above it that are missing, owner
// only). Never replaces a key:
// throws MkpatchError when either file is already there, or a file cannot be written.
KeyPairFiles GenerateKeyPair(const std::string& dir, const std::optional<std::string>& passphrase);

// The first line of a passphrase file (without its line end); throws MkpatchError when the
// file cannot be read, can be read by others than its owner, or the line is empty.
std::string ReadPassphraseFile(const std::string& path);

// "2026-12-16 06:00:00 UTC", for messages about serials and expiry.
std::string UtcText(int64_t unixSeconds);
