#pragma once

#include <random>
#include <string>

#include "platform/crypto/sha256.h"

// Pack-like content for delta tests: records that a seed makes, and the next version of it with
// a few records edited and one inserted, as a release changes a pack.
inline std::string PackContent(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    out += "record " + std::to_string(random() % 100000) + " ";
    out += static_cast<char>(random());
  }
  out.resize(size);
  return out;
}

inline std::string NextPackVersion(std::string content, unsigned seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < 5; ++i) {
    const size_t at = random() % (content.size() - 100);
    for (size_t j = 0; j < 40; ++j) content[at + j] = static_cast<char>(random());
  }
  content.insert(content.size() / 3, PackContent(seed + 7, 3000));
  return content;
}

inline std::string HexOf(const std::string& data) {
  const Sha256Digest digest = Sha256Of(data);
  return ToHex(digest.data(), digest.size());
}
