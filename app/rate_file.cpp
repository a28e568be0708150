/*
 * Stores the rate cap as one line of text and reads it back strictly, giving no value rather than
 * part of one.
 */
#include "app/rate_file.h"

#include <charconv>
#include <string_view>

#include "platform/files/whole_file.h"

namespace {

constexpr std::string_view KEY = "max-rate=";
// A line and its end; anything longer is not this file.
constexpr size_t MAX_FILE = 64;
constexpr uint64_t MAX_RATE = 1000000000000ull;

}  // namespace

std::optional<uint64_t> ReadRateFile(const std::string& path) {
  const std::optional<std::string> text = ReadWholeFile(path, MAX_FILE);
  if (!text || !text->starts_with(KEY)) return std::nullopt;
  std::string_view digits(*text);
  digits.remove_prefix(KEY.size());
  // Any run of line ends goes: "max-rate=500\r\n" leaves "500".
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) {
    digits.remove_suffix(1);
  }
  uint64_t rate = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), rate);
  // from_chars stops at the first non-digit, so "500k" ends early and is refused; a number too
  // large for 64 bits sets error instead.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      rate > MAX_RATE) {
    return std::nullopt;
  }
  return rate;
}

bool WriteRateFile(uint64_t bytesPerSecond, const std::string& path) {
  return WriteFileReplacing(path, std::string(KEY) + std::to_string(bytesPerSecond) + "\n");
}
