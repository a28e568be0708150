/*
 * Reads, writes and checks the text of a signature sidecar. ParseSignedSidecar accepts one strict
 * layout per version and also hands back the exact bytes that were signed. CheckSidecar verifies
 * the signature over those bytes, and only then compares file name, hash, serial, game and expiry.
 * FormatSidecarBody writes the same layout, so a change to the fields has to be made in the parser
 * and the formatter together.
 */
#include "trust/signed_sidecar.h"

#include <array>
#include <charconv>
#include <limits>

namespace {

// The order is the order of the lines in the file. The slot tables in ParseSignedSidecar run
// parallel to these arrays and must change with them.
constexpr std::array<std::string_view, 7> FIELDS_V1 = {
    "patch-signature", "file", "sha256", "serial", "expires", "key", "signature"};
constexpr std::array<std::string_view, 8> FIELDS_V2 = {
    "patch-signature", "file", "game", "sha256", "serial", "expires", "key", "signature"};

// Plain decimal digits only: no sign, no space, nothing after.
template <typename Number>
bool ParseDecimal(std::string_view text, Number* value) {
  // 20 digits is the length of the largest 64-bit number, 18446744073709551615.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars reports an error for a value that does not fit `Number`, so 20 digits that are too
  // many for an int64_t fail instead of wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool IsBaseName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    // Refusing everything up to the space keeps out line breaks, which would split the "file"
    // line. Bytes from 0x80 up pass, as the character is unsigned.
    if (c <= ' ' || c == '/' || c == '\\' || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool IsGameId(std::string_view game) {
  if (game.empty() || game.size() > GAME_ID_MAX_SIZE) return false;
  for (char c : game) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // No spaces, so an ID also stays one field in the client's serial record.
    if (!letterOrDigit && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::optional<SignedSidecar> ParseSignedSidecar(std::string_view text, std::string* signedPart) {
  if (text.size() > SIDECAR_MAX_SIZE) return std::nullopt;
  // Any other first line is read as version 1, and the version check further down refuses it
  // unless it says "1".
  const bool v2 = text.starts_with("patch-signature 2\n");
  const std::string_view* fields = v2 ? FIELDS_V2.data() : FIELDS_V1.data();
  const size_t count = v2 ? FIELDS_V2.size() : FIELDS_V1.size();
  // Named by field, whichever version: the game stays empty in version 1.
  std::string_view version, file, game, sha256, serial, expires, key, signature;
  std::string_view* const slotsV1[] = {&version, &file, &sha256,   &serial,
                                       &expires, &key,  &signature};
  std::string_view* const slotsV2[] = {&version, &file,    &game, &sha256,
                                       &serial,  &expires, &key,  &signature};
  std::string_view* const* slots = v2 ? slotsV2 : slotsV1;
  size_t position = 0;
  size_t signedEnd = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t end = text.find('\n', position);
    // The last line needs its line end too.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(position, end - position);
    // After the name there must be a space: "serial 12" gives "12", while "serials 12" is refused.
    // The size test comes first so that the index stays inside the line.
    if (!line.starts_with(fields[i]) || line.size() <= fields[i].size() ||
        line[fields[i].size()] != ' ') {
      return std::nullopt;
    }
    *slots[i] = line.substr(fields[i].size() + 1);
    // The signed part runs from the start through the line end of the "key" line, which leaves out
    // only the signature itself.
    if (fields[i] == "key") signedEnd = end + 1;
    position = end + 1;
  }
  // Nothing may follow the signature line.
  if (position != text.size()) return std::nullopt;

  SignedSidecar sidecar;
  if (version != (v2 ? "2" : "1") || !IsBaseName(file)) return std::nullopt;
  if (v2 && !IsGameId(game)) return std::nullopt;
  sidecar.file = file;
  sidecar.game = game;
  if (!ParseHex(sha256, sidecar.sha256.data(), sidecar.sha256.size()) ||
      !ParseDecimal(serial, &sidecar.serial) || !ParseDecimal(expires, &sidecar.expires)) {
    return std::nullopt;
  }
  std::array<uint8_t, 8> keyId{};
  if (!ParseHex(key, keyId.data(), keyId.size())) return std::nullopt;
  sidecar.keyId = ToHex(keyId.data(), keyId.size());
  if (!ParseHex(signature, sidecar.signature.data(), sidecar.signature.size())) {
    return std::nullopt;
  }
  // A copy of the received bytes, not a newly formatted body, so that verification sees just what
  // the text holds.
  if (signedPart) signedPart->assign(text.substr(0, signedEnd));
  return sidecar;
}

std::string FormatSidecarBody(const SignedSidecar& sidecar) {
  // The game alone decides the version: without one, the "game" line is left out as well.
  std::string text = sidecar.game.empty() ? "patch-signature 1\n" : "patch-signature 2\n";
  text += "file " + sidecar.file + "\n";
  if (!sidecar.game.empty()) text += "game " + sidecar.game + "\n";
  text += "sha256 " + ToHex(sidecar.sha256.data(), sidecar.sha256.size()) + "\n";
  text += "serial " + std::to_string(sidecar.serial) + "\n";
  text += "expires " + std::to_string(sidecar.expires) + "\n";
  text += "key " + sidecar.keyId + "\n";
  return text;
}

std::string FormatSignedSidecar(const SignedSidecar& sidecar) {
  return FormatSidecarBody(sidecar) + "signature " +
         ToHex(sidecar.signature.data(), sidecar.signature.size()) + "\n";
}

SidecarCheck CheckSidecar(std::string_view sidecarText, const std::vector<Ed25519PublicKey>& keys,
                          std::string_view expectedFile, const Sha256Digest& dataDigest,
                          int64_t now, SignedSidecar* out, std::string_view expectedGame) {
  std::string signedPart;
  const std::optional<SignedSidecar> sidecar = ParseSignedSidecar(sidecarText, &signedPart);
  if (!sidecar) return SidecarCheck::MALFORMED;
  // Filled before any check, so that callers can name the key or serial in a message. The result
  // code says how far the fields were verified.
  if (out) *out = *sidecar;
  bool known = false;
  bool verified = false;
  for (const Ed25519PublicKey& key : keys) {
    // The key ID only selects candidates; the signature decides. If one matching key fails, the
    // search goes on to the next.
    if (KeyId(key) != sidecar->keyId) continue;
    known = true;
    if (VerifyEd25519(key, signedPart, sidecar->signature)) {
      verified = true;
      break;
    }
  }
  if (!known) return SidecarCheck::UNKNOWN_KEY;
  if (!verified) return SidecarCheck::BAD_SIGNATURE;
  // Only signed fields are trusted from here on.
  if (sidecar->file != expectedFile) return SidecarCheck::WRONG_FILE;
  if (sidecar->sha256 != dataDigest) return SidecarCheck::HASH_MISMATCH;
  // Comes after the signature check, so here MALFORMED means a properly signed statement with a
  // serial out of range.
  if (sidecar->serial >= SERIAL_LIMIT) return SidecarCheck::MALFORMED;
  // An empty `expectedGame` skips this test. It comes before expiry, so an expired statement for
  // another game is reported as OTHER_GAME.
  if (!expectedGame.empty() && sidecar->game != expectedGame) return SidecarCheck::OTHER_GAME;
  // The expiry second itself is already too late: with 1000, time 999 passes and 1000 does not.
  if (sidecar->expires != 0 && now >= sidecar->expires) return SidecarCheck::EXPIRED;
  return SidecarCheck::OK;
}

// Also names results that CheckSidecar itself does not return: NO_SIGNATURE, TOO_LARGE and
// ROLLBACK.
const char* SidecarCheckName(SidecarCheck check) {
  switch (check) {
    case SidecarCheck::OK:
      return "OK";
    case SidecarCheck::NO_SIGNATURE:
      return "NO_SIGNATURE";
    case SidecarCheck::TOO_LARGE:
      return "TOO_LARGE";
    case SidecarCheck::MALFORMED:
      return "MALFORMED";
    case SidecarCheck::UNKNOWN_KEY:
      return "UNKNOWN_KEY";
    case SidecarCheck::BAD_SIGNATURE:
      return "BAD_SIGNATURE";
    case SidecarCheck::WRONG_FILE:
      return "WRONG_FILE";
    case SidecarCheck::HASH_MISMATCH:
      return "HASH_MISMATCH";
    case SidecarCheck::EXPIRED:
      return "EXPIRED";
    case SidecarCheck::OTHER_GAME:
      return "OTHER_GAME";
    case SidecarCheck::ROLLBACK:
      return "ROLLBACK";
  }
  return "?";
}
