#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/crypto/sha256.h"

// A download this small costs a player mostly the wait for its answer: at 100 Mbit/s 64 KiB take
// 5 ms, a round trip to a distant server 40 ms or more. Such downloads also lie in packs, where a
// run of them is one request for a byte range. Larger ones gain little and would make the
// ranges of the small ones around them long.
inline constexpr uint64_t PACKED_DOWNLOAD = 64 * 1024;
// A pack is closed once it holds this much: a few packs per release, each an object that a cache
// keeps whole. A change to one small file renames only its own pack's object.
inline constexpr uint64_t PACK_BYTES = 8 << 20;

struct PackedDownload {
  std::string name;   // manifest name (GBK)
  uint64_t size = 0;  // bytes of its download
};

struct PackSpot {
  Sha256Digest pack{};
  uint64_t offset = 0;
};

struct PackBuild {
  std::map<std::string, PackSpot> spots;  // by manifest name; downloads in no pack are absent
  size_t packs = 0;
  uint64_t bytes = 0;
};

// Writes the packs of the downloads in `downloads` (in manifest order, each at
// `staging`/<name>.mz) into the objects folder of `staging`: consecutive small downloads, byte for
// byte one after the other. A pack of one download would be that download again and is not made.
PackBuild BuildPacks(const std::string& staging, const std::vector<PackedDownload>& downloads);
