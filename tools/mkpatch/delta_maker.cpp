#include "tools/mkpatch/delta_maker.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace {

constexpr int MAX_WINDOW_LOG = 31;
constexpr int MIN_WINDOW_LOG = 10;

struct CCtxFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

bool Set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

}  // namespace

std::optional<std::string> MakeDelta(std::string_view base, std::string_view target, int level,
                                     unsigned threads, uint64_t limit) {
  const uint64_t larger = std::max<uint64_t>({base.size(), target.size(), 1});
  // One more than the bit length: the window reaches back over the whole base from the
  // target's end.
  const int windowLog = std::max(MIN_WINDOW_LOG, static_cast<int>(std::bit_width(larger)) + 1);
  if (windowLog > MAX_WINDOW_LOG || limit == 0) return std::nullopt;

  std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
  if (!context) return std::nullopt;
  if (!Set(context.get(), ZSTD_c_compressionLevel, level) ||
      !Set(context.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
      !Set(context.get(), ZSTD_c_windowLog, windowLog) ||
      !Set(context.get(), ZSTD_c_contentSizeFlag, 1) ||
      !Set(context.get(), ZSTD_c_checksumFlag, 1)) {
    return std::nullopt;
  }
  // A libzstd built without threads refuses workers; it then compresses on this thread.
  if (threads > 1) Set(context.get(), ZSTD_c_nbWorkers, static_cast<int>(threads));
  if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size())))
    return std::nullopt;

  // A frame that does not fit below the limit is not worth publishing: zstd gives up as soon
  // as the output is full.
  const size_t capacity =
      static_cast<size_t>(std::min<uint64_t>(limit - 1, ZSTD_compressBound(target.size())));
  std::string frame(capacity, '\0');
  const size_t size =
      ZSTD_compress2(context.get(), frame.data(), frame.size(), target.data(), target.size());
  if (ZSTD_isError(size)) return std::nullopt;
  frame.resize(size);
  return frame;
}
