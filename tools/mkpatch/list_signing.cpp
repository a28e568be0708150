#include "tools/mkpatch/list_signing.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/whole_file.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/signing_key.h"
#include "tools/mkpatch/statement.h"
#include "trust/signed_sidecar.h"

namespace {

// Far above what a client accepts; only a list that is not one is larger.
constexpr size_t MAX_LIST_READ = size_t{64} << 20;

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

// Nullopt when the file is missing or cannot be read. A file too long to be a sidecar gives text
// that no sidecar check accepts.
std::optional<std::string> ReadSidecarFile(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path, SIDECAR_MAX_SIZE);
  if (!text && errno == EFBIG) return std::string();
  return text;
}

std::string ReadList(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path, MAX_LIST_READ);
  if (!text) throw MkpatchError(SystemError("cannot read", path));
  return std::move(*text);
}

}  // namespace

std::vector<ListSignature> SignLists(const std::string& dir, const SigningKey& key,
                                     const std::string& game, int64_t now, int64_t validSeconds) {
  // Every list is read before anything is written, so that a missing one changes nothing.
  std::vector<std::string> bodies;
  for (const char* list : SIGNED_LISTS) bodies.push_back(ReadList(dir + "/" + list));
  // Clients keep one serial for the lists: both get the same, above either one before.
  const std::string keyId = KeyId(key.PublicKey());
  uint64_t serial = 0;
  for (const char* list : SIGNED_LISTS) {
    serial = std::max(serial, NextSerial(PreviousStatement(dir + "/" + list), keyId, now));
  }

  std::vector<ListSignature> written;
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string file = SIGNED_LISTS[i];
    SignedSidecar sidecar;
    sidecar.file = file;
    sidecar.game = game;
    sidecar.sha256 = Sha256Of(bodies[i]);
    sidecar.serial = serial;
    sidecar.expires = validSeconds > 0 ? now + validSeconds : 0;
    WriteStatement(dir + "/" + file, SignStatement(key, sidecar));
    written.push_back({dir + "/" + file + SIDECAR_SUFFIX, sidecar.serial});
  }
  return written;
}

std::vector<Renewed> RenewLists(const std::string& dir, const SigningKey& key,
                                const std::optional<std::string>& game, int64_t now,
                                int64_t validSeconds) {
  const std::string keyId = KeyId(key.PublicKey());
  uint64_t highest = 0;
  for (const char* list : SIGNED_LISTS) {
    const auto previous = PreviousStatement(dir + "/" + list);
    // Only this key's serials count, and none that no client takes.
    if (previous && previous->keyId == keyId && previous->serial < SERIAL_LIMIT) {
      highest = std::max(highest, previous->serial);
    }
  }
  std::vector<Renewed> renewed;
  for (const char* list : SIGNED_LISTS) {
    renewed.push_back(RenewStatement(dir + "/" + list, key, game, now, validSeconds, highest));
  }
  return renewed;
}

namespace {

// What a client would refuse in the sidecar `suffix` of `list`; nullopt when nothing.
std::optional<ListFinding> CheckListSignature(const std::string& dir, const char* list,
                                              const char* suffix, const Ed25519PublicKey& key,
                                              int64_t now, const std::string& game,
                                              std::vector<ListSignatureState>* states) {
  const std::string signatureFile = std::string(list) + suffix;
  const bool old = std::string_view(suffix) == OLD_SIDECAR_SUFFIX;
  const auto body = ReadWholeFile(dir + "/" + list, MAX_LIST_READ);
  if (!body && errno == EFBIG) {
    if (old) return std::nullopt;  // said once, for the list
    return ListFinding{list, 0, "larger than 64 MiB: not a list"};
  }
  const auto signature = ReadSidecarFile(dir + "/" + signatureFile);
  if (!body) return std::nullopt;  // the list check has said so already
  if (!signature) {
    return ListFinding{signatureFile, 0,
                       old ? "missing: clients built before games were named refuse the list "
                             "(sign it with mkpatch sign-lists)"
                           : "missing: a client with keys refuses the list (sign it with "
                             "mkpatch sign-lists --game ID)"};
  }
  SignedSidecar sidecar;
  const SidecarCheck check =
      CheckSidecar(*signature, {key}, list, Sha256Of(*body), now, &sidecar, old ? "" : game);
  // The state is the one this client reads.
  if (states && !old) {
    states->push_back(
        {list, check == SidecarCheck::OK, sidecar.keyId, sidecar.serial, sidecar.expires});
  }
  if (check == SidecarCheck::OK && !old && sidecar.game.empty()) {
    return ListFinding{signatureFile, 0, "names no game: a client with keys refuses the list"};
  }
  std::string message;
  switch (check) {
    case SidecarCheck::OK:
      return std::nullopt;
    case SidecarCheck::NO_SIGNATURE:
    case SidecarCheck::TOO_LARGE:
    case SidecarCheck::MALFORMED:
      message = "not a signature file";
      break;
    case SidecarCheck::UNKNOWN_KEY:
      message = "signed by key " + sidecar.keyId + ", not by the given key " + KeyId(key);
      break;
    case SidecarCheck::BAD_SIGNATURE:
      message = "the signature does not verify: the signature file was changed after signing";
      break;
    case SidecarCheck::WRONG_FILE:
      message = "it signs " + PrintableName(sidecar.file) + ", not " + list;
      break;
    case SidecarCheck::HASH_MISMATCH:
      message = std::string(list) + " was changed after it was signed; sign it again";
      break;
    case SidecarCheck::EXPIRED:
      message = "expired on " + UtcText(sidecar.expires) + "; sign it again";
      break;
    case SidecarCheck::OTHER_GAME:
      message = "signed for the game " + sidecar.game + ", not " + game;
      break;
    case SidecarCheck::ROLLBACK:
      message = "an older signature";
      break;
  }
  return ListFinding{signatureFile, 0, message};
}

}  // namespace

std::vector<ListFinding> CheckListSignatures(const std::string& dir, const Ed25519PublicKey& key,
                                             int64_t now, std::vector<ListSignatureState>* states,
                                             const std::string& game) {
  std::vector<ListFinding> findings;
  for (const char* list : SIGNED_LISTS) {
    for (const char* suffix : {SIDECAR_SUFFIX, OLD_SIDECAR_SUFFIX}) {
      if (auto finding = CheckListSignature(dir, list, suffix, key, now, game, states)) {
        findings.push_back(std::move(*finding));
      }
    }
  }
  return findings;
}
