#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The one shape of mkpatch's --json results: a command builds a value and prints it once, so
// that a pipeline always reads exactly one object, whatever the command and however it ended.
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;  // keys in the order added

  JsonValue() = default;  // null
  JsonValue(bool value) : value_(value) {}
  JsonValue(int value) : value_(static_cast<int64_t>(value)) {}
  JsonValue(int64_t value) : value_(value) {}
  JsonValue(uint64_t value) : value_(value) {}
  JsonValue(unsigned value) : value_(static_cast<uint64_t>(value)) {}
  JsonValue(std::string value) : value_(std::move(value)) {}
  JsonValue(const char* value) : value_(std::string(value)) {}
  JsonValue(Array value) : value_(std::move(value)) {}
  JsonValue(Object value) : value_(std::move(value)) {}

  static JsonValue MakeObject() { return JsonValue(Object{}); }
  static JsonValue MakeArray() { return JsonValue(Array{}); }

  // On an object: sets `key` (replacing an earlier value of that key) and returns its value,
  // which the next Set may move: fill a value before it is set.
  JsonValue& Set(const std::string& key, JsonValue value);
  // On an array: appends.
  JsonValue& Append(JsonValue value);

  // Compact text on one line. Bytes that are not UTF-8 become U+FFFD, so that the output is
  // always valid JSON, whatever names a release holds.
  std::string Text() const;

 private:
  void Write(std::string& out) const;
  std::variant<std::monostate, bool, int64_t, uint64_t, std::string, Array, Object> value_;
};
