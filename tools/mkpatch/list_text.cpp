#include "tools/mkpatch/list_text.h"

#include "platform/text/gbk.h"
#include "tools/mkpatch/name_rules.h"

std::vector<ClientLine> ReadClientLines(std::string_view body, size_t bufferSize) {
  std::vector<ClientLine> lines;
  size_t fileLine = 1;
  size_t pos = 0;
  while (pos < body.size()) {
    ClientLine line;
    line.fileLine = fileLine;
    for (size_t taken = 0; pos < body.size() && taken + 1 < bufferSize; ++taken) {
      const char c = body[pos++];
      if (c == '\r') continue;
      line.text += c;
      if (c == '\n') {
        ++fileLine;
        break;
      }
    }
    // Only carriage returns read: nothing stored, and the reader goes on.
    if (!line.text.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string EncodingProblem(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return {};
  // A name written in UTF-8 is seldom also valid GBK, but a UTF-8 editor's output always is
  // valid UTF-8, which Chinese in GBK rarely is.
  if (IsValidUtf8(text)) return "looks like UTF-8; the client shows it as GBK, garbled";
  if (!GbkToUtf8(text)) return "is not valid GBK; the client shows it garbled";
  return {};
}

std::string Quoted(std::string_view text) {
  // Built by appending: "\"" + std::string at -O3 trips a false -Wrestrict in GCC 12.
  std::string quoted(1, '"');
  if (IsValidUtf8(text)) {
    quoted += PrintableName(text);
  } else {
    const auto utf8 = GbkToUtf8(text);
    quoted += PrintableName(utf8 ? *utf8 : std::string(text));
  }
  quoted += '"';
  return quoted;
}
