/*
 * Builds a JSON value in memory and prints it as compact text. Set and Append fill the variant
 * held by a JsonValue, and Text starts Write, which calls itself for nested values and adds to one
 * shared string. Strings and object keys both pass through WriteString, which escapes them and
 * replaces bytes that are not UTF-8.
 */
#include "tools/mkpatch/json_value.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Length of the UTF-8 sequence at `text[i]`, 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  // Tested before any following byte is read, so a sequence cut off by the end of the text is
  // refused.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as an overlong form; ED A0 80 gives the surrogate 0xD800 and is
  // refused too.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

void WriteString(const std::string& text, std::string& out) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8Length(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

// A linear search keeps keys unique, and a replaced key stays at its first position. A
// default-built value is null, not an empty object, so it throws here: start from MakeObject.
JsonValue& JsonValue::Set(const std::string& key, JsonValue value) {
  auto* object = std::get_if<Object>(&value_);
  if (!object) throw std::logic_error("JsonValue::Set on a value that is not an object");
  for (auto& [existing, member] : *object) {
    if (existing == key) return member = std::move(value);
  }
  object->emplace_back(key, std::move(value));
  return object->back().second;
}

JsonValue& JsonValue::Append(JsonValue value) {
  auto* array = std::get_if<Array>(&value_);
  if (!array) throw std::logic_error("JsonValue::Append on a value that is not an array");
  array->push_back(std::move(value));
  return array->back();
}

std::string JsonValue::Text() const {
  std::string out;
  Write(out);
  return out;
}

// Tries the alternatives in turn; what is left at the end must be an object. Integers are printed
// from their 64-bit form, so no digits are lost to a floating-point conversion.
void JsonValue::Write(std::string& out) const {
  if (std::holds_alternative<std::monostate>(value_)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value_)) {
    out += *b ? "true" : "false";
  } else if (const int64_t* i = std::get_if<int64_t>(&value_)) {
    out += std::to_string(*i);
  } else if (const uint64_t* u = std::get_if<uint64_t>(&value_)) {
    out += std::to_string(*u);
  } else if (const std::string* s = std::get_if<std::string>(&value_)) {
    WriteString(*s, out);
  } else if (const Array* array = std::get_if<Array>(&value_)) {
    out += '[';
    for (size_t k = 0; k < array->size(); ++k) {
      if (k > 0) out += ',';
      (*array)[k].Write(out);
    }
    out += ']';
  } else {
    const Object& object = std::get<Object>(value_);
    out += '{';
    for (size_t k = 0; k < object.size(); ++k) {
      if (k > 0) out += ',';
      WriteString(object[k].first, out);
      out += ':';
      object[k].second.Write(out);
    }
    out += '}';
  }
}
