#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trust/signed_sidecar.h"

class SigningKey;

// A signed file on a host carries two sidecars of one statement: "<file>.sig2" names the game
// (the client reads it) and "<file>.sig" is the same without the game, for clients built before
// games were named. Both have the same serial and expiry.

// How long a signature holds unless --expires says otherwise.
inline constexpr int64_t DEFAULT_VALID_SECONDS = int64_t{90} * 86400;

// The statement beside `signedPath`: its ".sig2" where that parses, else its ".sig"; nullopt
// when neither does.
std::optional<SignedSidecar> PreviousStatement(const std::string& signedPath);

// The serial of a new statement by the key `keyId` over `previous`: `now`, or one above the
// previous serial when that was given by the same key and is not lower (a clock set back, two
// builds in one second). A serial of another key does not count: clients keep one record per
// key, and a host where a leaked key pushed the serial up is signed again with a new one.
// Throws MkpatchError instead of going to 2^63 or past it.
uint64_t NextSerial(const std::optional<SignedSidecar>& previous, const std::string& keyId,
                    int64_t now);

struct StatementTexts {
  std::string sidecar;     // "<file>.sig2"
  std::string oldSidecar;  // "<file>.sig"
};

// Signs `statement` (its game set) in both forms.
StatementTexts SignStatement(const SigningKey& key, SignedSidecar statement);

// Replaces both sidecars of `signedPath`, each in one step; throws MkpatchError.
void WriteStatement(const std::string& signedPath, const StatementTexts& texts);

struct Renewed {
  std::string file;  // the signed file
  uint64_t serial = 0;
  int64_t expires = 0;
  std::string game;
};

// Renews the expiry of the statement beside `signedPath`: the same file, hash, game and serial
// (so that a renewed host never looks older than one not yet renewed, and mirrors stay equal),
// `validSeconds` from `now` (0: never). Refuses a statement that `key` did not make, or that no
// longer matches its file; `game` (optional) names the game of a host signed before games were
// named, and must match the one there otherwise.
// `atLeast` raises the serial to it where it is lower (the lists, which clients keep one serial
// for).
Renewed RenewStatement(const std::string& signedPath, const SigningKey& key,
                       const std::optional<std::string>& game, int64_t now, int64_t validSeconds,
                       uint64_t atLeast = 0);

// The statement of the manifest in `firstDir`, for a mirror of the same release: throws unless
// it is signed by `key` for `game`, has not expired at `now`, and lists the same files (name,
// size, time stamp and hash) as `manifest`.
SignedSidecar LikeStatement(const std::string& firstDir, std::string_view manifest,
                            const SigningKey& key, const std::string& game, int64_t now);
