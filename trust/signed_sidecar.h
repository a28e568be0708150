#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/ed25519.h"
#include "platform/crypto/sha256.h"

// The text of a signature file beside a signed one (Update.lst.sig, patchlist.txt.sig, ...):
//   patch-signature 1
//   file <base name of the signed file>
//   sha256 <64 hex>
//   serial <decimal>
//   expires <decimal Unix seconds, 0 = never>
//   key <16 hex: KeyId of the signing key>
//   signature <128 hex>
// LF line ends, every line required, in this order. The signature covers the exact bytes of the
// first six lines, up to and including the LF before "signature".
struct SignedSidecar {
  std::string file;
  Sha256Digest sha256{};
  uint64_t serial = 0;  // only grows from one build to the next
  int64_t expires = 0;
  std::string keyId;
  Ed25519Signature signature{};
};

constexpr size_t SIDECAR_MAX_SIZE = 4096;

// Nullopt for anything but the exact form above (unknown version, a missing, extra or repeated
// line, bad hex or number, a name with a path or white space, text over SIDECAR_MAX_SIZE).
// `signedPart`, when given, receives the bytes the signature covers.
std::optional<SignedSidecar> ParseSignedSidecar(std::string_view text, std::string* signedPart);
// The six signed lines; the signer appends "signature <hex>\n".
std::string FormatSidecarBody(const SignedSidecar& sidecar);
std::string FormatSignedSidecar(const SignedSidecar& sidecar);

// The outcome of checking a signed file: CheckSidecar gives the checks of the sidecar's own
// text, the verified fetch the others. Each refusal has its own text for the player.
enum class SidecarCheck {
  OK,
  NO_SIGNATURE,  // the sidecar could not be had (missing, an error page)
  TOO_LARGE,     // the file or its sidecar is larger than any genuine one
  MALFORMED,
  UNKNOWN_KEY,
  BAD_SIGNATURE,
  WRONG_FILE,
  HASH_MISMATCH,
  EXPIRED,
  ROLLBACK  // older than what was accepted from the same place before
};

// Checks a sidecar against the trusted keys, the file it must name, the digest of the data it
// must match and the time `now` (Unix seconds). A refused serial is the caller's to find: only
// it knows the highest serial it accepted before. `out` receives the parsed sidecar whenever it
// parses, so that a refusal can name what it refused.
SidecarCheck CheckSidecar(std::string_view sidecarText, const std::vector<Ed25519PublicKey>& keys,
                          std::string_view expectedFile, const Sha256Digest& dataDigest,
                          int64_t now, SignedSidecar* out);

const char* SidecarCheckName(SidecarCheck check);
