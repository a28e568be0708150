#include "patch/delta_apply.h"

#include <zstd.h>

#include <memory>

#include "platform/files/file_control.h"
#include "platform/files/mapped_file.h"

namespace {

// The largest window a delta may ask for: files up to 2 GiB.
constexpr int MAX_WINDOW_LOG = 31;

struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::optional<Sha256Digest> ApplyDelta(const std::string& basePath, const std::string& deltaPath,
                                       FileHandle out, uint32_t fileSize) {
  MappedFile base;
  MappedFile delta;
  if (!base.MapForReading(basePath, true) || !delta.MapForReading(deltaPath, true) ||
      delta.Size() == 0) {
    return std::nullopt;
  }
  // One frame, all of the download, announcing the size the manifest gives.
  if (ZSTD_findFrameCompressedSize(delta.Data(), delta.Size()) != delta.Size() ||
      ZSTD_getFrameContentSize(delta.Data(), delta.Size()) != fileSize) {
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
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.Data(), base.Size()))) {
    return std::nullopt;
  }
  delta.AdviseSequential();
  const size_t produced =
      ZSTD_decompressDCtx(context.get(), into, fileSize, delta.Data(), delta.Size());
  if (ZSTD_isError(produced) || produced != fileSize) return std::nullopt;

  Sha256 hash;
  hash.Update(into, fileSize);
  return hash.Final();
}
