#pragma once

#include <cstdint>

// Records the three chosen rows in "sellog.inf" in the working folder: each as decimal digits,
// at offsets 0, 10 and 20, NUL bytes after them up to offset 120. The file must exist; it is
// neither created nor truncated. Returns false when it could not be written.
bool WriteSelectionLog(int32_t updateServerIndex, int32_t regionIndex, int32_t gameServerIndex);
