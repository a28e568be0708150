#include "patch/delta_apply.h"

#include <zstd.h>

#include <memory>

#include "platform/files/file_control.h"
#include "platform/files/mapped_file.h"
#include "platform/files/whole_file.h"

namespace {

// The largest window a delta may ask for: files up to 2 GiB.
constexpr int MAX_WINDOW_LOG = 31;
// A base is at most what the window reaches; a delta never holds more than a few bytes beyond
// the file it gives, which is below 4 GiB.
constexpr size_t MAX_BASE = size_t{1} << MAX_WINDOW_LOG;
constexpr size_t MAX_DELTA = size_t{1} << 32;

struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::optional<Sha256Digest> ApplyDelta(const std::string& basePath, const std::string& deltaPath,
                                       FileHandle out, uint32_t fileSize) {
  // Read, not mapped: a file another program shortens while it is mapped kills the process at
  // the first byte past its new end. Read, a change is at worst other bytes, which the delta's
  // checksum and the entry's hash refuse.
  const std::optional<std::string> base = ReadWholeFile(basePath, MAX_BASE);
  const std::optional<std::string> delta = ReadWholeFile(deltaPath, MAX_DELTA);
  if (!base || !delta || delta->empty()) return std::nullopt;
  // One frame, all of the download, announcing the size the manifest gives.
  if (ZSTD_findFrameCompressedSize(delta->data(), delta->size()) != delta->size() ||
      ZSTD_getFrameContentSize(delta->data(), delta->size()) != fileSize) {
    return std::nullopt;
  }

  // The space is taken before the file is written through a mapping: a full disk found while
  // writing to a mapping would kill the process, not fail a call.
  if (fileSize > 0 && !ReserveAndResize(out, fileSize)) return std::nullopt;
  MappedFile written;
  if (!written.MapForWriting(out, fileSize)) return std::nullopt;
  unsigned char empty = 0;
  void* const into = fileSize > 0 ? written.Data() : &empty;

  std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
  if (!context) return std::nullopt;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, MAX_WINDOW_LOG)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base->data(), base->size()))) {
    return std::nullopt;
  }
  const size_t produced =
      ZSTD_decompressDCtx(context.get(), into, fileSize, delta->data(), delta->size());
  if (ZSTD_isError(produced) || produced != fileSize) return std::nullopt;

  Sha256 hash;
  hash.Update(into, fileSize);
  return hash.Final();
}
