#include "platform/text/name_case.h"

#include <cstdint>

namespace {

struct CaseRange {
  uint32_t upperFirst, upperLast;
  uint32_t lowerFirst;
};

// Upper-case letters of GBK's repertoire and the first of their lower-case partners.
constexpr CaseRange RANGES[] = {
    {0x0041, 0x005A, 0x0061},  // A-Z
    {0x0391, 0x03A1, 0x03B1},  // Greek Alpha-Rho (U+03A2 is unassigned)
    {0x03A3, 0x03A9, 0x03C3},  // Greek Sigma-Omega
    {0x0401, 0x0401, 0x0451},  // Cyrillic Io
    {0x0410, 0x042F, 0x0430},  // Cyrillic A-Ya
    {0x2160, 0x216F, 0x2170},  // Roman numerals
    {0xFF21, 0xFF3A, 0xFF41},  // full-width A-Z
};

uint32_t Lower(uint32_t code) {
  for (const CaseRange& range : RANGES) {
    if (code >= range.upperFirst && code <= range.upperLast) {
      return code - range.upperFirst + range.lowerFirst;
    }
  }
  return code;
}

void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string FoldNameCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = byte(i);
    // Every letter folded here is one, two or three bytes long; a longer or broken sequence is
    // copied as it is.
    size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if (c >= 0xC2 && c <= 0xDF && i + 1 < utf8.size() && (byte(i + 1) & 0xC0) == 0x80) {
      length = 2;
      code = (uint32_t{c} & 0x1F) << 6 | (byte(i + 1) & 0x3F);
    } else if (c >= 0xE0 && c <= 0xEF && i + 2 < utf8.size() && (byte(i + 1) & 0xC0) == 0x80 &&
               (byte(i + 2) & 0xC0) == 0x80) {
      length = 3;
      code =
          (uint32_t{c} & 0x0F) << 12 | (uint32_t{byte(i + 1)} & 0x3F) << 6 | (byte(i + 2) & 0x3F);
    }
    if (length == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const uint32_t lower = Lower(code);
    if (lower == code) {
      out.append(utf8.substr(i, length));
    } else {
      AppendUtf8(lower, out);
    }
    i += length;
  }
  return out;
}
