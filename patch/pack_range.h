#pragma once

#include <cstdint>
#include <string>

#include "patch/manifest_entry.h"

// The request path of a pack object, as EntryDownloadObject makes an entry's own.
std::string PackObject(const char* fileUrlFormat, const Sha256Digest& pack);

// The Range header that asks for bytes `first` to `last` (both included).
std::string RangeHeader(uint64_t first, uint64_t last);

// Whether a 206 answer's Content-Range names exactly bytes `first` to `last` of a whole that
// holds them ("bytes FIRST-LAST/TOTAL" or ".../*"). Anything else is not the piece asked for:
// servers and caches that answer a range of their own choosing, or of another object, exist.
bool ContentRangeIs(const std::string& contentRange, uint64_t first, uint64_t last);
