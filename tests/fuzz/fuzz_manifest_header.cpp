#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "patch/manifest_entry.h"
#include "platform/inet/line_reader.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The manifest's body, handed out in pieces of up to 7 bytes.
class Body {
 public:
  Body(const uint8_t* data, size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  bool WaitForBody() { return offset_ < size_; }
  const char* Buffered() const { return data_ + offset_; }
  size_t BufferedSize() const { return std::min<size_t>(7, size_ - offset_); }
  void Consume(size_t k) { offset_ += k; }

 private:
  const char* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace

// The header as the engine reads it: three lines into a 1024-byte buffer, the count from the
// third. A count is never negative or past 2^31 - 1, and a plain short number is read as it is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Body body(data, size);
  char line[1024 + 8];
  std::memset(line + 1024, 0x5A, 8);
  for (int i = 0; i < 3; ++i) {
    line[0] = '\0';
    ReadBodyLine(body, line, 1024);
  }
  for (int i = 1024; i < 1032; ++i) FUZZ_CHECK(line[i] == 0x5A);
  const auto count = ParseManifestCount(line);
  if (count) FUZZ_CHECK(*count <= 2147483647u);
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  size_t digits = 0;
  while (std::isdigit(static_cast<unsigned char>(p[digits]))) ++digits;
  if (digits > 0 && digits <= 9) {
    FUZZ_CHECK(count && *count == std::stoul(std::string(p, digits)));
  }
  if (digits == 0 && *p != '+' && *p != '-' && !std::isspace(static_cast<unsigned char>(*p))) {
    FUZZ_CHECK(!count);
  }
  return 0;
}
