/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and converts bytes to and from hex
 * text. A Sha256 object owns one EVP context, which the constructor starts, Update feeds, and
 * Final reads out and restarts. Sha256Of and Sha256OfFile run such an object over a whole input,
 * in memory or block by block. OpenSSL failures surface as exceptions, bad hex and unreadable
 * files as false or nullopt.
 */
#include "platform/crypto/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"

namespace {

void Start(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest cannot start");
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  Start(context_);
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::Update(const void* data, size_t size) {
  // An empty view may carry a null pointer, which this keeps away from OpenSSL.
  if (size == 0) return;
  if (EVP_DigestUpdate(context_, data, size) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  // A finalized EVP context takes no more data until it is initialised again.
  Start(context_);
  return digest;
}

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Final();
}

std::string ToHex(const uint8_t* bytes, size_t size) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 0x0F];
  }
  return text;
}

bool ParseHex(std::string_view text, uint8_t* bytes, size_t size) {
  if (text.size() != size * 2) return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // For "a5" this stores 10 << 4 | 5 = 165. Bytes stored before a bad digit stay in the buffer
    // when the result is false.
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
  Sha256Digest digest{};
  if (!ParseHex(text, digest.data(), digest.size())) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> Sha256OfFile(const std::string& path) {
  FileDescriptor file(OpenFile(path, OpenMode::READ));
  if (!file.Valid()) return std::nullopt;
  std::vector<uint8_t> buffer(1 << 20);
  Sha256 sha;
  for (;;) {
    const int64_t got = ReadBlock(file.Get(), buffer.data(), buffer.size());
    // An error midway gives no digest, not one of the part read so far.
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    sha.Update(buffer.data(), static_cast<size_t>(got));
  }
  return sha.Final();
}
