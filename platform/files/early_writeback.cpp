#include "platform/files/early_writeback.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

// Large enough that the disk gets long runs, small enough that little is left for the flush.
constexpr uint64_t WINDOW = uint64_t{8} << 20;

}  // namespace

void EarlyWriteback::Wrote(uint64_t written) {
  if (!file_.Valid() || written - started_ < WINDOW) return;
#ifdef _WIN32
  // Nothing starts a range's writing early there; the flush at the end does it all.
  started_ = written;
#else
  const uint64_t length = written - started_;
  // Only starts the writing; a file system that cannot do this is no worse off.
  sync_file_range(static_cast<int>(file_.Native()), static_cast<off64_t>(started_),
                  static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  started_ = written;
#endif
}
