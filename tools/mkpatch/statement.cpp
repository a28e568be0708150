/*
 * Makes, renews and copies the signed statements that sit beside a host's files. For a new one,
 * NextSerial picks the serial from what PreviousStatement found, SignStatement turns one statement
 * into two texts, and WriteStatement puts them on disk. RenewStatement and LikeStatement start
 * from an existing sidecar instead, and have CheckSidecar verify it against the file's present
 * bytes before they reuse its fields. What cannot go on ends in a MkpatchError that tells the
 * operator what to do next.
 */
#include "tools/mkpatch/statement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/files/whole_file.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/signing_key.h"

namespace {

// Far above what a client accepts; only a file that is no list or manifest is larger.
constexpr size_t MAX_SIGNED_READ = size_t{64} << 20;

// Reads errno, so call it right after the file call that failed, before anything else can change
// the value.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only parses. The signature is not verified here, so the fields are what the file claims.
std::optional<SignedSidecar> ReadStatement(const std::string& path) {
  // A file too large to be a sidecar is no statement of ours either.
  const std::optional<std::string> text = ReadWholeFile(path, SIDECAR_MAX_SIZE);
  if (!text) return std::nullopt;
  return ParseSignedSidecar(*text, nullptr);
}

std::string ReadSigned(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path, MAX_SIGNED_READ);
  if (!text) throw MkpatchError(SystemError("cannot read", path));
  return std::move(*text);
}

// What a manifest says of the release: each entry's size, time stamp, name and hash, sorted.
// The download sizes, compression and deltas may differ between two hosts of one release.
std::vector<std::string> ReleaseOf(std::string_view manifest) {
  std::vector<std::string> files;
  std::istringstream in{std::string(manifest)};
  std::string line;
  // Skips the three header lines. A shorter manifest ends the loop early and gives an empty list.
  for (int header = 0; header < 3 && std::getline(in, line); ++header) {
  }
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string download, size, stamp, compression, name, token, hash;
    // A line with fewer than five fields, such as a blank one, is no entry.
    if (!(fields >> download >> size >> stamp >> compression >> name)) continue;
    while (fields >> token) {
      // The tokens after the name are optional and in any order. Without an "h=" token the hash
      // stays empty, but the entry still counts.
      if (token.starts_with("h=")) hash = token;
    }
    // The line "10 20 30 0 a.txt h=ab" becomes "20 30 a.txt h=ab": the download size 10 and the
    // compression 0 drop out.
    files.push_back(size + ' ' + stamp + ' ' + name + ' ' + hash);
  }
  // Sorted so that two manifests listing the same files in another order compare equal.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::optional<SignedSidecar> PreviousStatement(const std::string& signedPath) {
  if (auto statement = ReadStatement(signedPath + SIDECAR_SUFFIX)) return statement;
  return ReadStatement(signedPath + OLD_SIDECAR_SUFFIX);
}

uint64_t NextSerial(const std::optional<SignedSidecar>& previous, const std::string& keyId,
                    int64_t now) {
  // At least 1: a clock before 1970 would otherwise wrap to a huge unsigned number, and
  // RecordedSerial returns 0 for "none".
  uint64_t serial = static_cast<uint64_t>(std::max<int64_t>(now, 1));
  // With `now` 1000, a previous serial of 1000 by the same key gives 1001. A previous 990, or a
  // serial by another key, gives 1000.
  if (previous && previous->keyId == keyId && previous->serial >= serial) {
    // One above SERIAL_LIMIT - 1 would be the limit itself, which CheckSidecar refuses, so the
    // last serial that can be followed is SERIAL_LIMIT - 2.
    if (previous->serial >= SERIAL_LIMIT - 1) {
      throw MkpatchError("the signature there has serial " + std::to_string(previous->serial) +
                         ", which leaves no serial below 2^63 for this key; if it was not "
                         "yours, the key has leaked: sign with a new key (see the README)");
    }
    serial = previous->serial + 1;
  }
  return serial;
}

StatementTexts SignStatement(const SigningKey& key, SignedSidecar statement) {
  // An empty game fails here too, so the first text is sure to name one.
  if (!IsGameId(statement.game)) throw MkpatchError("no game ID to sign for");
  StatementTexts texts;
  texts.sidecar = key.SignSidecar(statement);
  // An empty game makes FormatSidecarBody write version 1. The signature covers the body, so this
  // form needs a signature of its own.
  statement.game.clear();
  texts.oldSidecar = key.SignSidecar(statement);
  return texts;
}

void WriteStatement(const std::string& signedPath, const StatementTexts& texts) {
  // A web server serves the old signature or the new one, never half of one.
  for (const auto& [suffix, text] : {std::pair{SIDECAR_SUFFIX, &texts.sidecar},
                                     std::pair{OLD_SIDECAR_SUFFIX, &texts.oldSidecar}}) {
    const std::string path = signedPath + suffix;
    // Each file is replaced on its own. When the second write fails, the new ".sig2" already
    // stands beside the old ".sig".
    if (!WriteFileReplacing(path, *text)) throw MkpatchError(SystemError("cannot write", path));
  }
}

Renewed RenewStatement(const std::string& signedPath, const SigningKey& key,
                       const std::optional<std::string>& game, int64_t now, int64_t validSeconds,
                       uint64_t atLeast) {
  // The statement holds the bare file name, which is what CheckSidecar compares, so the folder may
  // differ.
  const std::string file = BaseName(signedPath);
  const std::string data = ReadSigned(signedPath);
  std::optional<std::string> text = ReadWholeFile(signedPath + SIDECAR_SUFFIX, SIDECAR_MAX_SIZE);
  // The old sidecar is used only when ".sig2" cannot be read. Unlike in PreviousStatement, a
  // ".sig2" that does not parse is not passed over but ends in the error below.
  if (!text) text = ReadWholeFile(signedPath + OLD_SIDECAR_SUFFIX, SIDECAR_MAX_SIZE);
  if (!text) {
    throw MkpatchError(PrintableName(signedPath) +
                       " is not signed: there is nothing to renew (sign it with build or "
                       "sign-lists)");
  }
  SignedSidecar statement;
  // Time 0: an expired statement is what is renewed.
  const SidecarCheck check =
      CheckSidecar(*text, {key.PublicKey()}, file, Sha256Of(data), 0, &statement);
  switch (check) {
    case SidecarCheck::OK:
      break;
    // CheckSidecar fills `statement` as soon as the text parses, so the key ID can be named here
    // although nothing was verified.
    case SidecarCheck::UNKNOWN_KEY:
      throw MkpatchError(PrintableName(signedPath) + " is signed by key " + statement.keyId +
                         ", not by this key " + KeyId(key.PublicKey()) +
                         ": build or sign it again with this key instead");
    case SidecarCheck::HASH_MISMATCH:
      throw MkpatchError(PrintableName(signedPath) +
                         " was changed after it was signed: build or sign it again");
    // MALFORMED has two causes: text that does not parse, which leaves `statement` untouched, and
    // a verified statement whose serial is at the limit or above. The serial tells them apart.
    case SidecarCheck::MALFORMED:
      if (statement.serial >= SERIAL_LIMIT) {
        throw MkpatchError(PrintableName(signedPath) + " has serial " +
                           std::to_string(statement.serial) +
                           ", which no client takes: sign it with a new key (see the README)");
      }
      [[fallthrough]];
    // BAD_SIGNATURE and WRONG_FILE end here, as does text that does not parse. EXPIRED cannot
    // occur at time 0: ParseDecimal takes no minus sign, and an expiry of 0 means none.
    default:
      throw MkpatchError("the signature of " + PrintableName(signedPath) +
                         " is not valid: build or sign it again");
  }
  if (!statement.game.empty() && game && *game != statement.game) {
    throw MkpatchError(PrintableName(signedPath) + " is signed for the game " + statement.game +
                       ", not " + *game + ": a host changes its game only by a new build");
  }
  // Only a version 1 sidecar has no game. The ID given for it is checked by SignStatement, before
  // anything is written.
  if (statement.game.empty()) {
    if (!game) {
      throw MkpatchError(PrintableName(signedPath) +
                         " was signed before games were named: give --game ID");
    }
    statement.game = *game;
  }
  // A serial of 500 with `atLeast` 700 becomes 700; with 300, or the default 0, it stays 500.
  statement.serial = std::max(statement.serial, atLeast);
  // An expiry of 0 is what CheckSidecar takes as "never". Otherwise 90 days from 1000 gives 1000 +
  // 7776000 = 7777000.
  statement.expires = validSeconds > 0 ? now + validSeconds : 0;
  WriteStatement(signedPath, SignStatement(key, statement));
  return {file, statement.serial, statement.expires, statement.game};
}

SignedSidecar LikeStatement(const std::string& firstDir, std::string_view manifest,
                            const SigningKey& key, const std::string& game, int64_t now) {
  const std::string firstManifest = firstDir + "/Update.lst";
  const std::string data = ReadSigned(firstManifest);
  // There is no fallback to ".sig" here: a version 1 statement names no game to compare with
  // `game`.
  const std::optional<std::string> text =
      ReadWholeFile(firstManifest + SIDECAR_SUFFIX, SIDECAR_MAX_SIZE);
  if (!text) {
    throw MkpatchError(SystemError("cannot read the signature of", firstManifest) +
                       " (--like takes a host built with --key and --game)");
  }
  SignedSidecar statement;
  const SidecarCheck check =
      CheckSidecar(*text, {key.PublicKey()}, "Update.lst", Sha256Of(data), now, &statement, game);
  // EXPIRED and OTHER_GAME are returned only after the signature was verified, so the date and the
  // game in these messages are the signed ones.
  if (check == SidecarCheck::EXPIRED) {
    throw MkpatchError(PrintableName(firstManifest) + " expired on " + UtcText(statement.expires) +
                       "; renew it first (mkpatch resign)");
  }
  if (check == SidecarCheck::OTHER_GAME) {
    throw MkpatchError(PrintableName(firstManifest) + " is signed for the game " + statement.game +
                       ", not " + game);
  }
  if (check != SidecarCheck::OK) {
    throw MkpatchError(PrintableName(firstManifest) +
                       " does not carry a valid signature by this key (" + SidecarCheckName(check) +
                       ")");
  }
  // Compares the releases rather than the bytes, so hosts that differ only in compression or
  // download sizes still match.
  if (ReleaseOf(data) != ReleaseOf(manifest)) {
    throw MkpatchError(PrintableName(firstDir) +
                       " was built from another release: a mirror takes the serial of the "
                       "same release only");
  }
  // Its hash is that of the first host's manifest, which need not be the hash of `manifest`.
  return statement;
}
