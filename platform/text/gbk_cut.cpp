#include <cstring>

#include "platform/text/gbk.h"

size_t GbkCutLength(std::string_view gbk, size_t maxBytes) {
  size_t i = 0;
  size_t limit = gbk.size() < maxBytes ? gbk.size() : maxBytes;
  while (i < limit) {
    if (IsGbkLeadByte(static_cast<unsigned char>(gbk[i]))) {
      if (i + 2 > limit) break;
      i += 2;
    } else {
      i += 1;
    }
  }
  return i;
}

size_t CopyGbkTruncated(char* buffer, size_t size, std::string_view gbk) {
  if (size == 0) return 0;
  size_t n = GbkCutLength(gbk, size - 1);
  std::memcpy(buffer, gbk.data(), n);
  buffer[n] = '\0';
  return n;
}
