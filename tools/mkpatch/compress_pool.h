#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/files/exact_time.h"

struct CompressJob {
  std::string source;  // the release file
  std::string target;  // its download, created here (its folder must exist)
  uint64_t size = 0;   // the size and last-write time the file had when the release was scanned
  ExactTime lastWrite;
};

struct CompressOutcome {
  uint64_t downloadSize = 0;
  bool stored = false;  // the download holds the file's bytes: deflate was not smaller
  Sha256Digest hash{};  // of the file's bytes as they were read for the download
};

// Called on the writing thread after each piece written: jobs finished, source bytes done.
using CompressProgress = std::function<void(size_t jobsDone, uint64_t bytesDone)>;

// Writes every job's download: the file's raw deflate stream at the best level, or a copy of the
// file when deflate is not smaller. `threads` workers compress pieces of the files (all of them,
// big files split, in job order) while the calling thread writes the results in order; at most
// a few pieces per worker wait in memory. The writing thread also hashes each file from the
// pieces the workers read, so no file is read twice. Throws MkpatchError when a file cannot be
// read, has changed since the scan, or a download cannot be written. `level` is deflate's, 1
// (fastest) to 9 (smallest).
std::vector<CompressOutcome> CompressFiles(const std::vector<CompressJob>& jobs, unsigned threads,
                                           int level, const CompressProgress& progress);
