#pragma once

#include <zlib.h>

#include <cstddef>
#include <span>
#include <string>

// Files are compressed in pieces of this size, so that several cores can work on one big file
// and memory stays bounded whatever the file's size.
inline constexpr size_t CHUNK_SIZE = size_t{1} << 20;
// The deflate window: each piece is primed with this much of the file before it.
inline constexpr size_t DICTIONARY_SIZE = 32768;

// Raw deflate (no header, no check value) at a level from 1 to 9, one piece of a file at a time.
// The pieces of one file, each primed with the bytes before it and joined in order, form one stream
// that the client inflates in a single pass.
class ChunkDeflater {
 public:
  explicit ChunkDeflater(int level = Z_BEST_COMPRESSION);
  ~ChunkDeflater();
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  // Replaces `out` with the deflate of `data`. A piece that is not `last` ends on a byte
  // boundary (an empty stored block) without the final-block bit; the last one ends the stream.
  void Deflate(std::span<const unsigned char> dictionary, std::span<const unsigned char> data,
               bool last, std::string& out);

 private:
  z_stream stream_;
};
