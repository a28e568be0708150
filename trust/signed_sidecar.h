#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/ed25519.h"
#include "platform/crypto/sha256.h"

// The text of a signature file beside a signed one. Version 2 (Update.lst.sig2,
// patchlist.txt.sig2, ...) names the game it was signed for:
//   patch-signature 2
//   file <base name of the signed file>
//   game <game ID>
//   sha256 <64 hex>
//   serial <decimal>
//   expires <decimal Unix seconds, 0 = never>
//   key <16 hex: KeyId of the signing key>
//   signature <128 hex>
// Version 1 (Update.lst.sig, ...) is the same without the game line. Clients before version 2
// accept nothing but version 1 in ".sig", so a host carries both; this client reads only
// ".sig2". LF line ends, every line required, in this order. The signature covers the exact
// bytes of every line before "signature", up to and including the LF before it.
struct SignedSidecar {
  std::string file;
  std::string game;  // empty: version 1, which names no game
  Sha256Digest sha256{};
  uint64_t serial = 0;  // only grows from one build to the next
  int64_t expires = 0;
  std::string keyId;
  Ed25519Signature signature{};
};

constexpr size_t SIDECAR_MAX_SIZE = 4096;
// What this client fetches beside a signed file, and what older clients fetch.
constexpr const char* SIDECAR_SUFFIX = ".sig2";
constexpr const char* OLD_SIDECAR_SUFFIX = ".sig";
// Serials stay below 2^63, so that no signer or reader near the end of the range wraps.
constexpr uint64_t SERIAL_LIMIT = uint64_t{1} << 63;
constexpr size_t GAME_ID_MAX_SIZE = 64;

// 1 to 64 of A-Z a-z 0-9 . _ - : one token in a sidecar, a record and a message.
bool IsGameId(std::string_view game);

// Nullopt for anything but the exact form above (unknown version, a missing, extra or repeated
// line, bad hex or number, a name with a path or white space, text over SIDECAR_MAX_SIZE).
// `signedPart`, when given, receives the bytes the signature covers.
std::optional<SignedSidecar> ParseSignedSidecar(std::string_view text, std::string* signedPart);
// The signed lines, version 2 when `sidecar.game` is set and 1 when not; the signer appends
// "signature <hex>\n".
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
  OTHER_GAME,  // signed for another game, or (version 1) for none
  ROLLBACK     // older than what was accepted for this game and kind with the same key before
};

// Checks a sidecar against the trusted keys, the file it must name, the digest of the data it
// must match and the time `now` (Unix seconds); with `expectedGame` set, also the game it must
// name (version 1 names none). A serial at or above SERIAL_LIMIT is MALFORMED. A refused serial is
// the caller's to find: only it knows the highest serial it accepted before. `out` receives the
// parsed sidecar whenever it parses, so that a refusal can name what it refused.
SidecarCheck CheckSidecar(std::string_view sidecarText, const std::vector<Ed25519PublicKey>& keys,
                          std::string_view expectedFile, const Sha256Digest& dataDigest,
                          int64_t now, SignedSidecar* out, std::string_view expectedGame = {});

const char* SidecarCheckName(SidecarCheck check);
