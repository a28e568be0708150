#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Faults of the disk that the code cannot be made to meet from outside, armed by a test for the
// files whose path holds a given part. A program that links fault_shim.cpp puts its own read,
// flush and rename calls in front of the C library's; unarmed, they only forward.
//
// Paths are those of the descriptor (/proc/self/fd) or, for renames, the names given made
// absolute, so a part such as ".part-" or "/host" matches however the caller named the file.

// read, readv, pread, pread64, preadv, preadv2 of such a file fail with `error`.
void FailReadsOf(const std::string& pathPart, int error);
// write, writev, pwrite, pwrite64, pwritev, pwritev2 of such a file fail with `error`.
void FailWritesOf(const std::string& pathPart, int error);
// open, open64, openat and openat64 that would create such a file (O_CREAT) fail with `error`;
// the path is the one asked for, made absolute.
void FailCreatesOf(const std::string& pathPart, int error);
// fsync, fdatasync and sync_file_range of such a file fail with `error`, and so does syncfs
// of any descriptor.
void FailFlushesOf(const std::string& pathPart, int error);
// Called after every rename, renameat and renameat2 that succeeded, with the absolute source and
// target, on the renaming thread.
void WatchRenames(std::function<void(const std::string& from, const std::string& to)> watch);
// rename, renameat and renameat2 to a target whose absolute path holds `pathPart` fail with
// `error`, leaving both names as they were.
void FailRenamesTo(const std::string& pathPart, int error);
// Once more than `bytes` have been read from files whose path holds `pathPart` (all reads
// together), or such a file is mapped (not under ThreadSanitizer), the file read or mapped is cut
// to nothing: another program shortening it while it is in use. Fires once.
void ShortenAfterReading(const std::string& pathPart, uint64_t bytes);
// fsync, fdatasync and syncfs of any file wait until ReleaseFlushes (or DisarmFaults): the disk
// seen as slow, so that installs stay in flight as long as a test needs.
void HoldFlushes();
void ReleaseFlushes();
// Every fault and watch disarmed.
void DisarmFaults();

// Disarms on every way out of a test.
struct ScopedFaults {
  ScopedFaults() = default;
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
  ~ScopedFaults() { DisarmFaults(); }
};
