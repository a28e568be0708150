/*
 * Compresses pieces of a file as raw deflate through one zlib stream that the constructor sets up,
 * each Deflate call resets and the destructor frees.
 */
#include "tools/mkpatch/chunk_deflater.h"

#include <cstring>
#include <stdexcept>

ChunkDeflater::ChunkDeflater(int level) {
  std::memset(&stream_, 0, sizeof stream_);
  // Negative window bits select raw deflate; 15 gives a window of 32768 bytes, the same as
  // DICTIONARY_SIZE.
  if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
}

ChunkDeflater::~ChunkDeflater() { deflateEnd(&stream_); }

void ChunkDeflater::Deflate(std::span<const unsigned char> dictionary,
                            std::span<const unsigned char> data, bool last, std::string& out) {
  if (deflateReset(&stream_) != Z_OK) throw std::logic_error("deflateReset");
  // The dictionary must be set after the reset and before any deflate call.
  if (!dictionary.empty() && deflateSetDictionary(&stream_, dictionary.data(),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK) {
    throw std::logic_error("deflateSetDictionary");
  }
  // The bound covers a finished stream; a sync flush adds at most the empty stored block.
  out.resize(deflateBound(&stream_, data.size()) + 16);
  stream_.next_in = const_cast<Bytef*>(data.data());
  stream_.avail_in = static_cast<uInt>(data.size());
  size_t produced = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream_.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = deflate(&stream_, flush);
    // Progress is kept as an offset because resize may move the buffer.
    produced = out.size() - stream_.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::logic_error("deflate");
    // A full buffer may mean that more output is pending, so it is doubled and deflate continues
    // behind the bytes already produced.
    if (stream_.avail_out == 0) {
      out.resize(out.size() * 2);
      continue;
    }
    // A sync flush is complete once deflate leaves output space unused.
    if (!last && stream_.avail_in == 0) break;
    throw std::logic_error("deflate made no progress");
  }
  out.resize(produced);
}
