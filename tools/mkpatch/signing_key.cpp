/*
 * Makes, loads and uses the Ed25519 key that signs update sidecars. GenerateKeyPair writes a new
 * secret key as PEM and its public half as text into one folder. SigningKey::Load reads such a
 * secret key back, asking for a passphrase only if the PEM is encrypted, and the SigningKey it
 * returns owns the OpenSSL key. SignSidecar puts the key's id and signature into a sidecar.
 * Failures of the system or of OpenSSL are thrown as MkpatchError with the reason where one is
 * known.
 */
#include "tools/mkpatch/signing_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/files/file_control.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/whole_file.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

// This and the two types below let unique_ptr free OpenSSL objects, also when an exception leaves
// the function halfway.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Reads errno, so it must be called right after the call that failed.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

// Takes the oldest error of OpenSSL's queue and empties the rest, so that a later failure is not
// explained by a leftover of this one.
std::string OpensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Carries Load's arguments into the callback and brings back what happened there, from which Load
// chooses its error message. It holds references, so it must not outlive the call of Load.
struct PassphraseSource {
  const std::optional<std::string>& given;
  const PassphraseAsker& ask;
  const std::string& path;
  bool asked = false;
  bool answered = false;
};

// Hands the passphrase to OpenSSL, which asks for it only for an encrypted key.
int GivePassphrase(char* buffer, int size, int, void* data) {
  auto* source = static_cast<PassphraseSource*>(data);
  std::optional<std::string> asked;
  // A passphrase that was given wins; the asker is called only without one.
  const std::optional<std::string>* passphrase = &source->given;
  if (!source->given && source->ask) {
    source->asked = true;
    asked = source->ask(source->path);
    source->answered = asked.has_value();
    passphrase = &asked;
  }
  // -1 makes OpenSSL give up on the key. A passphrase longer than its buffer is refused, not cut;
  // one that fills the buffer exactly is fine, since the length is returned and no NUL is needed.
  if (!passphrase->has_value() || (*passphrase)->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, (*passphrase)->data(), (*passphrase)->size());
  const int length = static_cast<int>((*passphrase)->size());
  // Only the answer just asked for is wiped here; the given passphrase belongs to the caller.
  if (asked) std::fill(asked->begin(), asked->end(), '\0');
  return length;
}

// The owner's alone: a secret that others can read may already be theirs.
void RefuseReadableByOthers(const FileStatus& status, const std::string& what,
                            const std::string& path, const char* replace) {
  // The octal mask covers the rights of group and others: 0600 leaves 0 and passes, 0640 leaves
  // 040 and is refused.
  if ((status.permissions & 077) == 0) return;
  throw MkpatchError(what + " " + PrintableName(path) +
                     " can be read by others than its owner; chmod 600 it (and think about " +
                     "whether " + replace + " must be replaced)");
}

// Text of at most 64 KiB from an open file, for keys and passphrases.
std::string ReadSmall(FileHandle fd, const std::string& what, const std::string& path) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const int64_t got = ReadBlock(fd, buffer, sizeof buffer);
    if (got < 0) throw MkpatchError(SystemError("cannot read " + what, path));
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Checked after each block, so a file without end is given up soon after the limit. Exactly
    // 65536 bytes are still accepted.
    if (text.size() > 64 * 1024) {
      std::fill(text.begin(), text.end(), '\0');
      throw MkpatchError(PrintableName(path) + " is too large for " + what);
    }
  }
  return text;
}

// Makes `dir` and the folders above it that are missing, each for its owner only.
void CreateKeyFolder(const std::string& dir) {
  // The search starts at 1 so that the "/" of an absolute path gives no empty level. "a/b/c" is
  // made as "a", "a/b", "a/b/c".
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string level = slash == std::string::npos ? dir : dir.substr(0, slash);
    // Folders that exist keep their permissions. EEXIST is no failure: the folder may have
    // appeared between the test and the creation.
    if (!level.empty() && level != "." && level != ".." && !Exists(level) &&
        !CreateFolder(level, 0700) && errno != EEXIST) {
      throw MkpatchError(SystemError("cannot create", level));
    }
    if (slash == std::string::npos) return;
  }
}

Ed25519PublicKey PublicKeyOf(EVP_PKEY* key) {
  Ed25519PublicKey publicKey{};
  // OpenSSL takes the room from `size` and puts the bytes written there, so a key with a shorter
  // public half is refused as well.
  size_t size = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key, publicKey.data(), &size) != 1 || size != publicKey.size()) {
    throw MkpatchError("cannot take the public key from the secret key: " + OpensslError());
  }
  return publicKey;
}

// Writes the new file `path` whole with exactly `mode`; an existing one is never replaced.
void WriteNew(const std::string& path, const std::string& text, unsigned mode) {
  // With KEEP the write itself fails on an existing file, which also covers one that appeared
  // after the check in GenerateKeyPair.
  if (WriteFileReplacing(path, text, mode, ExistingFile::KEEP)) return;
  if (errno == EEXIST) {
    throw MkpatchError(PrintableName(path) + " already exists; mkpatch never replaces a key");
  }
  throw MkpatchError(SystemError("cannot write", path));
}

}  // namespace

// Takes ownership of `key`, which the destructor frees, and keeps the public half for the key id.
SigningKey::SigningKey(evp_pkey_st* key) : key_(key), publicKey_(PublicKeyOf(key)) {}

// The source is left with a null key, which EVP_PKEY_free ignores; it can be destroyed or assigned
// to, but no longer sign.
SigningKey::SigningKey(SigningKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), publicKey_(other.publicKey_) {}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  // Without this test, assigning a key to itself would free it and keep the pointer.
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
    publicKey_ = other.publicKey_;
  }
  return *this;
}

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

SigningKey SigningKey::Load(const std::string& path, const std::optional<std::string>& passphrase,
                            const PassphraseAsker& ask) {
  FileDescriptor fd(OpenFile(path, OpenMode::READ));
  if (!fd.Valid()) throw MkpatchError(SystemError("cannot read the secret key", path));
  // Asked of the open file, not of the path, so that the kind and permissions checked are those of
  // the file being read.
  const std::optional<FileStatus> status = StatusOf(fd.Get());
  if (!status) throw MkpatchError(SystemError("cannot read the secret key", path));
  if (status->kind != FileKind::PLAIN)
    throw MkpatchError(PrintableName(path) + " is not a key file");
  std::string text = ReadSmall(fd.Get(), "the secret key", path);
  // The public half is no secret and is rightly readable by all: saying so beats "chmod 600".
  if (ParsePublicKeyText(text)) {
    throw MkpatchError(PrintableName(path) + " is a public key (" + std::string(PUBLIC_KEY_FILE) +
                       "); --key takes the secret key (" + std::string(SECRET_KEY_FILE) +
                       " of mkpatch keygen, beside it)");
  }
  try {
    RefuseReadableByOthers(*status, "the secret key", path, "the key");
  } catch (...) {
    std::fill(text.begin(), text.end(), '\0');
    throw;
  }
  // The BIO reads `text` in place and does not copy it, so `text` must stay unchanged until the
  // key is parsed. The search for "ENCRYPTED" needs it too; only then is it wiped.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw std::bad_alloc();
  PassphraseSource source{passphrase, ask, path};
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, GivePassphrase, &source));
  // Both PEM forms of an encrypted key hold this word: the PKCS#8 header line and the older
  // "Proc-Type: 4,ENCRYPTED".
  const bool encrypted = text.find("ENCRYPTED") != std::string::npos;
  std::fill(text.begin(), text.end(), '\0');
  if (!key) {
    ERR_clear_error();
    if (encrypted || passphrase) {
      // Three cases: a passphrase was there and did not open the key; the asker was called but
      // gave no answer; or there was neither a passphrase nor an asker.
      const bool given = passphrase || source.answered;
      throw MkpatchError("cannot open the secret key " + PrintableName(path) +
                         (given ? ": wrong passphrase, or not a key"
                          : source.asked
                              ? ": it is protected by a passphrase, and there is no terminal to "
                                "ask for it; give --passphrase-file FILE"
                              : ": it is protected by a passphrase; give --passphrase-file FILE"));
    }
    throw MkpatchError(PrintableName(path) + " is not a PEM secret key");
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    throw MkpatchError(PrintableName(path) +
                       " is not an Ed25519 key (make one with mkpatch keygen)");
  }
  return SigningKey(key.release());
}

Ed25519Signature SigningKey::Sign(std::string_view message) const {
  Ed25519Signature signature{};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  size_t size = signature.size();
  // Ed25519 hashes the message itself, so the digest argument must be null and the message is
  // passed whole in a single call.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != signature.size()) {
    throw MkpatchError("cannot sign: " + OpensslError());
  }
  return signature;
}

// Works on its own copy of the sidecar. The key id is set before the body is formatted for
// signing, and the signature is added last.
std::string SigningKey::SignSidecar(SignedSidecar sidecar) const {
  sidecar.keyId = KeyId(publicKey_);
  sidecar.signature = Sign(FormatSidecarBody(sidecar));
  return FormatSignedSidecar(sidecar);
}

KeyPairFiles GenerateKeyPair(const std::string& dir, const std::optional<std::string>& passphrase) {
  CreateKeyFolder(dir);
  KeyPairFiles files{dir + "/" + std::string(SECRET_KEY_FILE),
                     dir + "/" + std::string(PUBLIC_KEY_FILE), ""};
  // Both paths are checked before a key is made, so an old public key does not first get a new
  // secret beside it. Only ENOENT counts as absent; a path that cannot be looked up stops the run
  // too.
  for (const std::string& path : {files.secretPath, files.publicPath}) {
    if (Exists(path) || errno != ENOENT) {
      throw MkpatchError(PrintableName(path) + " already exists; mkpatch never replaces a key");
    }
  }

  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw MkpatchError("cannot make a key: " + OpensslError());
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio) throw std::bad_alloc();
  // With a passphrase the PKCS#8 text is encrypted with AES-256 in CBC mode; a null cipher writes
  // it in the clear, and the file's permissions are then its only protection.
  const int written = passphrase ? PEM_write_bio_PKCS8PrivateKey(
                                       bio.get(), key.get(), EVP_aes_256_cbc(), passphrase->data(),
                                       static_cast<int>(passphrase->size()), nullptr, nullptr)
                                 : PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr,
                                                                 nullptr, 0, nullptr, nullptr);
  if (written != 1) throw MkpatchError("cannot write the key: " + OpensslError());
  char* pem = nullptr;
  // `pem` points into the BIO's own memory and has no closing NUL, so the text is copied by its
  // length.
  const long pemSize = BIO_get_mem_data(bio.get(), &pem);
  std::string secretText(pem, static_cast<size_t>(pemSize));
  const Ed25519PublicKey publicKey = PublicKeyOf(key.get());
  files.keyId = KeyId(publicKey);
  // The secret first: a public key without its secret would be of no use. A pair that could not
  // be written whole is removed, so that the next attempt starts clean; a failed write leaves
  // nothing behind, and an existing file is not ours to remove.
  try {
    // Mode 0600 is also what Load asks for: a secret key that others can read would be refused
    // there.
    WriteNew(files.secretPath, secretText, 0600);
  } catch (...) {
    std::fill(secretText.begin(), secretText.end(), '\0');
    throw;
  }
  std::fill(secretText.begin(), secretText.end(), '\0');
  try {
    WriteNew(files.publicPath,
             "# update signing key " + files.keyId + "\n" + FormatPublicKeyText(publicKey), 0644);
  } catch (...) {
    // Reached only after the secret was written above, so the file removed is the one this call
    // made.
    RemoveFile(files.secretPath);
    throw;
  }
  return files;
}

std::string ReadPassphraseFile(const std::string& path) {
  FileDescriptor fd(OpenFile(path, OpenMode::READ));
  if (!fd.Valid()) throw MkpatchError(SystemError("cannot read the passphrase file", path));
  const std::optional<FileStatus> status = StatusOf(fd.Get());
  if (!status) throw MkpatchError(SystemError("cannot read the passphrase file", path));
  RefuseReadableByOthers(*status, "the passphrase file", path, "the passphrase");
  std::string text = ReadSmall(fd.Get(), "a passphrase file", path);
  // Only the first line counts, and without a line end the whole text. "abc\r\nnote" gives "abc";
  // spaces are kept as part of the passphrase.
  std::string line = text.substr(0, text.find('\n'));
  std::fill(text.begin(), text.end(), '\0');
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty())
    throw MkpatchError("the passphrase file " + PrintableName(path) + " holds no passphrase");
  return line;
}

std::string UtcText(int64_t unixSeconds) {
  const time_t when = static_cast<time_t>(unixSeconds);
  struct tm utc {};
  // "?" is what remains when gmtime_r fails because the year does not fit. 0 gives "1970-01-01
  // 00:00:00 UTC".
  char text[40] = "?";
  if (gmtime_r(&when, &utc)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}
