#pragma once

#include <cstdint>
#include <string>

#include "patch/entry_check.h"

class TransferTally;

// What downloading an out-of-date entry will transfer: the whole compressed file, or its rest
// when an earlier attempt left a part in Temp/ that the download will continue (`base` bytes).
// A delta is not foreseen: whether one applies takes hashing the local file, so the entry is
// planned at its full size and the tally takes the delta's size once it is in place.
struct EntryCost {
  uint64_t planned = 0;
  uint64_t base = 0;
};
EntryCost DownloadCost(const EntryCheck& check);

// Plans every entry of a manifest received whole (`manifest`, its header included) that the
// step will download, up to a new patcher, after which the run stops.
void PlanWholeManifest(const std::string& manifest, const char* fileUrlFormat, bool requireHash,
                       TransferTally& tally);
