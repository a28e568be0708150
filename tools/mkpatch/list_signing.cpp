/*
 * Writes and checks the signature file beside each list named in SIGNED_LISTS. Signing loads all
 * lists into memory, then for each one hashes the loaded bytes, picks a serial above the one on
 * disk, and swaps the new signature into place. Checking reads the same pairs of files and turns
 * the result of CheckSidecar into at most one finding per list.
 */
#include "tools/mkpatch/list_signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/crypto/signed_sidecar.h"
#include "platform/files/file_descriptor.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/signing_key.h"

namespace {

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

// Nullopt when the file is missing or cannot be read; at most `limit` bytes (one more shows
// that it is longer).
std::optional<std::string> ReadUpTo(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  // A file shorter than the buffer ends the read early with the fail bit set, which is no error
  // here; gcount tells how much of the buffer is real.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string ReadList(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MkpatchError(SystemError("cannot read", path));
  std::ostringstream body;
  body << in.rdbuf();
  // An empty list sets the fail bit on `body`, not on `in`, so it is returned as an empty text and
  // not reported as an error.
  if (in.bad()) throw MkpatchError(SystemError("cannot read", path));
  return body.str();
}

// A web server serves the old signature or the new one, never half of one.
void ReplaceFile(const std::string& path, const std::string& text) {
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  std::string temporary = path + ".tmp-XXXXXX";
  FileDescriptor fd(mkstemp(temporary.data()));
  if (fd.Get() < 0) throw MkpatchError(SystemError("cannot create a file beside", path));
  // mkstemp creates the file readable by its owner only, so the mode is widened for other readers.
  // The data is flushed and the descriptor closed before the rename, so that the final name never
  // points to contents that failed to be written.
  const bool written = fchmod(fd.Get(), 0644) == 0 && WriteAll(fd.Get(), text.data(), text.size()) &&
                       fsync(fd.Get()) == 0 && fd.Close();
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    // The message is built before unlink, which could change errno.
    const std::string error = SystemError("cannot write", path);
    unlink(temporary.c_str());
    throw MkpatchError(error);
  }
}

}  // namespace

std::vector<ListSignature> SignLists(const std::string& dir, const SigningKey& key, int64_t now,
                                     int64_t validSeconds) {
  // Every list is read before anything is written, so that a missing one changes nothing.
  std::vector<std::string> bodies;
  for (const char* list : SIGNED_LISTS) bodies.push_back(ReadList(dir + "/" + list));

  std::vector<ListSignature> written;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // `bodies` was filled in the order of SIGNED_LISTS, so the same index names the list.
    const std::string file = SIGNED_LISTS[i];
    const std::string signaturePath = dir + "/" + file + ".sig";
    SignedSidecar sidecar;
    sidecar.file = file;
    sidecar.sha256 = Sha256Of(bodies[i]);
    // The serial is at least 1, even for a clock at zero or below.
    sidecar.serial = static_cast<uint64_t>(std::max<int64_t>(now, 1));
    if (const auto old = ReadUpTo(signaturePath, SIDECAR_MAX_SIZE)) {
      const auto parsed = ParseSignedSidecar(*old, nullptr);
      // With `now` at 1000, an old serial of 1000 gives 1001 and one of 999 leaves 1000. Signing
      // twice in the same second, or after the clock was set back, thus still raises the serial.
      // An old file that does not parse has no influence.
      if (parsed && parsed->serial >= sidecar.serial) sidecar.serial = parsed->serial + 1;
    }
    // Zero stands for no expiry, and a negative `validSeconds` gives it too; 500 at `now` 1000
    // gives 1500.
    sidecar.expires = validSeconds > 0 ? now + validSeconds : 0;
    ReplaceFile(signaturePath, key.SignSidecar(sidecar));
    written.push_back({signaturePath, sidecar.serial});
  }
  return written;
}

std::vector<ListFinding> CheckListSignatures(const std::string& dir, const Ed25519PublicKey& key,
                                             int64_t now) {
  std::vector<ListFinding> findings;
  for (const char* list : SIGNED_LISTS) {
    const std::string signatureFile = std::string(list) + ".sig";
    const auto body = ReadUpTo(dir + "/" + list, 64u << 20);
    const auto signature = ReadUpTo(dir + "/" + signatureFile, SIDECAR_MAX_SIZE);
    if (!body) continue;  // the list check has said so already
    if (!signature) {
      findings.push_back({signatureFile, 0, "missing: a client with keys refuses the list (sign it with mkpatch sign-lists)"});
      continue;
    }
    SignedSidecar sidecar;
    // `sidecar` receives the parsed fields, which the messages below quote.
    const SidecarCheck check = CheckSidecar(*signature, {key}, list, Sha256Of(*body), now, &sidecar);
    std::string message;
    switch (check) {
      case SidecarCheck::OK:
        // Continues the loop over the lists, not just the switch, so a good signature adds no
        // finding.
        continue;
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
      case SidecarCheck::ROLLBACK:
        message = "an older signature";
        break;
    }
    findings.push_back({signatureFile, 0, message});
  }
  return findings;
}
