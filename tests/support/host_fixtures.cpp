/*
 * Builds the base and target pairs whose deltas the tests share, and the file name under which
 * each delta is found. Pack contents come from fixed arguments, and the names from those contents
 * alone.
 */
#include "tests/support/host_fixtures.h"

#include "platform/crypto/sha256.h"
#include "tests/support/pack_versions.h"

std::vector<std::pair<std::string, std::string>> DeltaFixturePairs() {
  const std::string pack = PackContent(1, 300000);
  const std::string next = NextPackVersion(pack, 2);
  // Decodes to the length of `next`, but to other bytes.
  const std::string other = NextPackVersion(pack, 3).substr(0, next.size());
  const std::string smallPack = PackContent(5, 100000);
  const std::string thirdPack = PackContent(7, 200000);
  return {{pack, next},
          {pack, other},
          {smallPack, NextPackVersion(smallPack, 6)},
          {thirdPack, NextPackVersion(thirdPack, 8)},
          {thirdPack, NextPackVersion(thirdPack, 9)}};
}

// Base comes first: swapping the two gives another name, as a delta works in one direction.
std::string DeltaFixtureName(std::string_view base, std::string_view target) {
  const Sha256Digest baseDigest = Sha256Of(base);
  const Sha256Digest targetDigest = Sha256Of(target);
  return ToHex(baseDigest.data(), 8) + "-" + ToHex(targetDigest.data(), 8) + ".zst";
}
