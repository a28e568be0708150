#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The zstd level of deltas, measured on the release change of scripts/make-release-change (two
// cores): a recompiled program's delta is 3.7 times smaller at 9 than at 6, while from 9 to 12
// it shrinks 2 % for three times the time, and from 15 on a 60 MB pack takes minutes.
inline constexpr int DELTA_LEVEL = 9;

// A zstd frame that rebuilds `target` from `base` (the base as a referenced prefix, long-distance
// matching, a window that covers the larger of the two, the content size and a checksum in the
// frame). nullopt when the frame would not be smaller than `limit` bytes, or the files are
// larger than a window can cover (2 GiB). `threads` 0 or 1 compresses on the calling thread.
std::optional<std::string> MakeDelta(std::string_view base, std::string_view target, int level,
                                     unsigned threads, uint64_t limit);
