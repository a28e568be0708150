#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

// Streaming SHA-256 on OpenSSL's EVP digest (it uses the CPU's SHA instructions where present).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void Update(const void* data, size_t size);
  // The digest of everything given so far; the object then starts afresh.
  Sha256Digest Final();

 private:
  evp_md_ctx_st* context_;
};

Sha256Digest Sha256Of(std::string_view bytes);

// Lower-case hex digits of `bytes`.
std::string ToHex(const uint8_t* bytes, size_t size);
// Exactly `size` bytes as 2 * size hex digits (either case); false on anything else.
bool ParseHex(std::string_view text, uint8_t* bytes, size_t size);
// Exactly 64 hex digits.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);
// Reads the file in blocks; nullopt when it cannot be opened or read.
std::optional<Sha256Digest> Sha256OfFile(const std::string& path);
