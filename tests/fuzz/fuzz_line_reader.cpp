#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/inet/line_reader.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// A body that arrives in pieces whose sizes the input chooses, as a network hands them out.
class ScriptedBody {
 public:
  ScriptedBody(const uint8_t* data, size_t size, std::vector<size_t> pieces)
      : body_(reinterpret_cast<const char*>(data), size), pieces_(std::move(pieces)) {}

  bool WaitForBody() {
    if (buffered_ > 0) return true;
    if (offset_ == body_.size()) return false;
    const size_t piece = pieces_.empty() ? 1 : pieces_[next_++ % pieces_.size()];
    buffered_ = std::min(piece, body_.size() - offset_);
    return true;
  }
  const char* Buffered() const { return body_.data() + offset_; }
  size_t BufferedSize() const { return buffered_; }
  void Consume(size_t k) {
    FUZZ_CHECK(k <= buffered_);
    offset_ += k;
    buffered_ -= k;
  }
  size_t Offset() const { return offset_; }
  const std::string& Body() const { return body_; }

 private:
  std::string body_;
  std::vector<size_t> pieces_;
  size_t next_ = 0;
  size_t offset_ = 0;
  size_t buffered_ = 0;
};

}  // namespace

// Input: the buffer size, four piece sizes, then the body. Read line by line to the end, the
// lines put together are the body without its carriage returns; no call takes more than n - 1
// body bytes or anything past a line feed, and every call makes progress until the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const unsigned n = 2 + data[0] % 255;
  std::vector<size_t> pieces;
  for (size_t i = 1; i < 5; ++i) pieces.push_back(1 + data[i] % 64);
  ScriptedBody body(data + 5, size - 5, pieces);

  std::string expected;
  for (char c : body.Body()) {
    if (c != '\r') expected += c;
  }
  std::string joined;
  std::vector<char> buffer(n + 16, '\x7F');
  for (;;) {
    const size_t before = body.Offset();
    const char* line = ReadBodyLine(body, buffer.data(), n);
    for (size_t i = n; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == '\x7F');
    if (line == nullptr) {
      // Only carriage returns were left, and they are gone with the end of the body.
      FUZZ_CHECK(body.Offset() == body.Body().size());
      for (size_t i = before; i < body.Offset(); ++i) FUZZ_CHECK(body.Body()[i] == '\r');
      break;
    }
    FUZZ_CHECK(line == buffer.data());
    const size_t taken = body.Offset() - before;
    FUZZ_CHECK(taken >= 1 && taken <= n - 1);
    // The body may hold NUL bytes: they are stored like any other, so lengths come from the body.
    const std::string_view chunk(body.Body().data() + before, taken);
    const size_t length = taken - static_cast<size_t>(std::count(chunk.begin(), chunk.end(), '\r'));
    FUZZ_CHECK(line[length] == '\0');
    FUZZ_CHECK(std::memchr(line, '\r', length) == nullptr);
    const char* feed = static_cast<const char*>(std::memchr(line, '\n', length));
    FUZZ_CHECK(feed == nullptr || feed == line + length - 1);
    // A line stops short of n - 1 bytes only at a line feed or at the end of the body.
    FUZZ_CHECK(feed != nullptr || taken == n - 1 || body.Offset() == body.Body().size());
    joined.append(line, length);
  }
  FUZZ_CHECK(joined == expected);
  return 0;
}
