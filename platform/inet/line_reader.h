#pragma once

#include <algorithm>
#include <cstddef>

// Reads one line of a body into `buffer` of `n` bytes: at most n - 1 body bytes are taken,
// carriage returns are dropped (they still count against the n - 1), the read stops after a
// line feed (which is stored), and the text is always NUL-terminated. Returns null only when
// the body ended before any byte was stored.
//
// `Source` hands out the body in pieces as they arrive: WaitForBody() blocks until bytes are
// buffered and returns false at the end; Buffered()/BufferedSize() show them; Consume(k) drops
// the first k.
template <class Source>
char* ReadBodyLine(Source& source, char* buffer, unsigned n) {
  if (buffer == nullptr || n == 0) return nullptr;
  size_t consumed = 0;
  size_t stored = 0;
  bool ended = false;
  bool lineEnded = false;
  while (!lineEnded && consumed + 1 < n) {
    if (!source.WaitForBody()) {
      ended = true;
      break;
    }
    const char* data = source.Buffered();
    const size_t take = std::min<size_t>(source.BufferedSize(), n - 1 - consumed);
    size_t used = 0;
    while (used < take && !lineEnded) {
      const char c = data[used++];
      if (c == '\r') continue;
      buffer[stored++] = c;
      lineEnded = c == '\n';
    }
    consumed += used;
    source.Consume(used);
  }
  buffer[stored] = '\0';
  return stored == 0 && ended ? nullptr : buffer;
}
