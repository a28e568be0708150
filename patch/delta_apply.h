#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/crypto/sha256.h"
#include "platform/files/file_handle.h"

// Rebuilds a file from the local file it was made against (`basePath`) and a downloaded zstd
// delta (`deltaPath`), writing it into `out`, a new empty file. The base and the delta are read
// into memory (a base that changes meanwhile is other content, never a fault); the result is
// written through a mapping of `out`, which is the caller's alone. Returns the SHA-256 of the
// `fileSize` bytes written; nullopt when the delta is damaged, not one frame, was made against
// other content (its checksum), or does not give exactly `fileSize` bytes, or when a file cannot be
// read, mapped or given its space.
std::optional<Sha256Digest> ApplyDelta(const std::string& basePath, const std::string& deltaPath,
                                       FileHandle out, uint32_t fileSize);
