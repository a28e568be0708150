/*
 * Signs the update host's lists and checks those signatures as a client would. SignLists reads the
 * lists into memory, hashes them and writes a sidecar with a serial and an expiry beside each one.
 * CheckListSignatures reads list and sidecar again and turns the result of CheckSidecar into at
 * most one finding per list. Failed reads and writes are told apart by errno, so it must be looked
 * at before another call can change it.
 */
#include "tools/mkpatch/list_signing.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/whole_file.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/signing_key.h"
#include "trust/signed_sidecar.h"

namespace {

// Far above what a client accepts; only a list that is not one is larger.
constexpr size_t MAX_LIST_READ = size_t{64} << 20;

// Call it straight after the failed operation, while errno still holds the cause.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

// Nullopt when the file is missing or cannot be read. A file too long to be a sidecar gives text
// that no sidecar check accepts.
std::optional<std::string> ReadSidecarFile(const std::string& path) {
  // The size limit shows up as EFBIG. Turning it into text keeps an oversized sidecar from being
  // reported as missing.
  std::optional<std::string> text = ReadWholeFile(path, SIDECAR_MAX_SIZE);
  if (!text && errno == EFBIG) return std::string();
  return text;
}

std::string ReadList(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path, MAX_LIST_READ);
  if (!text) throw MkpatchError(SystemError("cannot read", path));
  // Moves the text out of the optional; returning *text would copy the whole list.
  return std::move(*text);
}

}  // namespace

std::vector<ListSignature> SignLists(const std::string& dir, const SigningKey& key, int64_t now,
                                     int64_t validSeconds) {
  // Every list is read before anything is written, so that a missing one changes nothing.
  std::vector<std::string> bodies;
  // Bodies follow the order of SIGNED_LISTS, as the loop below pairs them by index.
  for (const char* list : SIGNED_LISTS) bodies.push_back(ReadList(dir + "/" + list));

  std::vector<ListSignature> written;
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string file = SIGNED_LISTS[i];
    const std::string signaturePath = dir + "/" + file + ".sig";
    SignedSidecar sidecar;
    sidecar.file = file;
    sidecar.sha256 = Sha256Of(bodies[i]);
    // A clock at or below zero gives serial 1; cast directly, a negative time would wrap to a huge
    // serial.
    sidecar.serial = static_cast<uint64_t>(std::max<int64_t>(now, 1));
    if (const auto old = ReadSidecarFile(signaturePath)) {
      const auto parsed = ParseSignedSidecar(*old, nullptr);
      // Keeps serials rising when the clock was set back or two runs fall in the same second: with
      // 1700000000 on disk and now at 1699999000, the new serial is 1700000001. A missing or
      // unparsable old sidecar leaves the time as serial.
      if (parsed && parsed->serial >= sidecar.serial) sidecar.serial = parsed->serial + 1;
    }
    sidecar.expires = validSeconds > 0 ? now + validSeconds : 0;
    // A web server serves the old signature or the new one, never half of one.
    if (!WriteFileReplacing(signaturePath, key.SignSidecar(sidecar))) {
      throw MkpatchError(SystemError("cannot write", signaturePath));
    }
    written.push_back({signaturePath, sidecar.serial});
  }
  return written;
}

std::vector<ListFinding> CheckListSignatures(const std::string& dir, const Ed25519PublicKey& key,
                                             int64_t now, std::vector<ListSignatureState>* states) {
  std::vector<ListFinding> findings;
  for (const char* list : SIGNED_LISTS) {
    const std::string signatureFile = std::string(list) + ".sig";
    const auto body = ReadWholeFile(dir + "/" + list, MAX_LIST_READ);
    // Must come before the sidecar is read, since that read may overwrite errno.
    if (!body && errno == EFBIG) {
      findings.push_back({list, 0, "larger than 64 MiB: not a list"});
      continue;
    }
    const auto signature = ReadSidecarFile(dir + "/" + signatureFile);
    if (!body) continue;  // the list check has said so already
    if (!signature) {
      findings.push_back(
          {signatureFile, 0,
           "missing: a client with keys refuses the list (sign it with mkpatch sign-lists)"});
      continue;
    }
    SignedSidecar sidecar;
    // Besides the verdict, this fills `sidecar`, from which the states and the messages below take
    // key, serial, expiry and file name.
    const SidecarCheck check =
        CheckSidecar(*signature, {key}, list, Sha256Of(*body), now, &sidecar);
    // Recorded before the switch, because an accepted list leaves the loop body there. A list with
    // no sidecar never gets this far and has no state.
    if (states) {
      states->push_back(
          {list, check == SidecarCheck::OK, sidecar.keyId, sidecar.serial, sidecar.expires});
    }
    std::string message;
    switch (check) {
      case SidecarCheck::OK:
        // Continues the loop over the lists, so an accepted signature adds no finding.
        continue;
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
        // This name comes out of the signature file, so it is made printable before it goes into a
        // message.
        message = "it signs " + PrintableName(sidecar.file) + ", not " + list;
        break;
      case SidecarCheck::HASH_MISMATCH:
        message = std::string(list) + " was changed after it was signed; sign it again";
        break;
      case SidecarCheck::EXPIRED:
        message = "expired on " + UtcText(sidecar.expires) + "; sign it again";
        break;
      case SidecarCheck::ROLLBACK:
        message = "an older signature";
        break;
    }
    findings.push_back({signatureFile, 0, message});
  }
  return findings;
}
