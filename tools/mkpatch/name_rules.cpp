/*
 * Decides whether a release file's path can serve as a manifest name and converts it from UTF-8 to
 * GBK. ToManifestName runs its checks in order and stops at the first refusal; later checks rely
 * on earlier ones, as the conversion does on valid UTF-8. The UTF-8 decoder at the top serves both
 * the validity test and PrintableName, which makes any bytes fit for a message.
 */
#include "tools/mkpatch/name_rules.h"

#include <algorithm>
#include <cstdio>

#include "patch/download_folder.h"
#include "platform/files/manifest_path.h"
#include "platform/text/gbk.h"

namespace {

constexpr size_t MAX_NAME_BYTES = 259;

// Length of the UTF-8 sequence that starts at `i`, or 0 when it is not a valid one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  // Lead byte ranges, sequence lengths and the smallest value each length may encode (longer
  // forms of smaller values are not UTF-8).
  struct Form {
    unsigned char first, last;
    size_t length;
    unsigned minimum;
    unsigned char valueBits;
  };
  // The ranges do not overlap, so at most one form matches. Bytes 80 to C1 and F5 to FF match none
  // and cannot start a sequence.
  static constexpr Form FORMS[] = {
      {0xC2, 0xDF, 2, 0x80, 0x1F}, {0xE0, 0xEF, 3, 0x800, 0x0F}, {0xF0, 0xF4, 4, 0x10000, 0x07}};
  const Form* form = nullptr;
  for (const Form& f : FORMS) {
    if (c >= f.first && c <= f.last) form = &f;
  }
  if (form == nullptr) return 0;
  const size_t length = form->length;
  unsigned value = c & form->valueBits;
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, values past the end of Unicode and surrogates: F4 90 80 80 decodes to
  // 0x110000 and fails here though its lead byte is allowed.
  if (value < form->minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// Looks at the UTF-8 bytes, where a value below 0x80 is always a character of its own. In GBK a
// "\" byte can be the second half of a character, so the same test after conversion would refuse
// good names.
std::string RefusalFor(std::string_view path) {
  for (unsigned char c : path) {
    // Tested before the control characters, so that a tab or line feed is reported as white space.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      return "its name holds white space, which would end the name in its manifest line";
    }
    if (c < 0x20 || c == 0x7F) return "its name holds a control character";
    if (c == '\\') return "its name holds \"\\\", which the client takes as a folder separator";
    if (c == '?' || c == '#') {
      return std::string("its name holds \"") + static_cast<char>(c) +
             "\", which would end the path of the client's download request";
    }
    if (c == '%') {
      return "its name holds \"%\", which the web server would take as the start of an escape";
    }
  }
  if (!IsValidUtf8(path)) return "its name is not valid UTF-8";
  return {};
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = Utf8SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string PrintableName(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t length = Utf8SequenceLength(bytes, i);
    // Length 0 marks a byte that starts no valid sequence. It is escaped alone and decoding
    // resumes at the next byte, so the valid text after it stays readable.
    if (length > 1 || (length == 1 && c >= 0x20 && c != 0x7F)) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      ++i;
    }
  }
  return out;
}

ManifestNameCheck ToManifestName(std::string_view relativePath) {
  ManifestNameCheck check;
  check.refusal = RefusalFor(relativePath);
  if (!check.refusal.empty()) return check;

  // The path is known to be valid UTF-8 by now, so a failure here is put down to a character
  // outside GBK.
  std::optional<std::string> gbk = Utf8ToGbk(relativePath);
  if (!gbk) {
    check.refusal = "its name holds a character that GBK cannot hold";
    return check;
  }
  // The limit counts GBK bytes: 100 common Chinese characters take 200 here, though 300 in UTF-8.
  if (gbk->size() > MAX_NAME_BYTES) {
    check.refusal = "its name is " + std::to_string(gbk->size()) +
                    " bytes in GBK; the client holds names of at most 259 bytes";
    return check;
  }
  if (gbk->size() >= 2 && (*gbk)[1] == ':') {
    check.refusal = "its name starts like a drive (\"X:\"), which the client does not install";
    return check;
  }
  // With no further "/", the piece ends at the end of the name. For "a/b" the pieces start at 0
  // and 2; start then becomes 4, past the size of 3, and the loop ends.
  for (size_t start = 0; start <= gbk->size();) {
    // "/" is never a trail byte of GBK: the pieces split here are whole.
    const size_t slash = std::min(gbk->find('/', start), gbk->size());
    if (IsReservedPiece(std::string_view(*gbk).substr(start, slash - start))) {
      check.refusal =
          "its name holds a piece that Windows keeps for itself (a device name such as \"CON\" "
          "or \"COM1\", an ending dot or space, or \":\"), which no player on Windows could "
          "install";
      return check;
    }
    start = slash + 1;
  }
  // The client's own reading of the name must give back this very path.
  const std::optional<std::string> installed = ManifestNameToPath(*gbk);
  if (!installed || *installed != relativePath) {
    check.refusal = "the client would install its GBK name under another name";
    return check;
  }
  if (IsInDownloadFolder(*installed)) {
    check.refusal = std::string("it lies directly in \"") + DOWNLOAD_FOLDER +
                    "\", where the client writes its downloads; the client passes over such names";
    return check;
  }
  // Set only after the last check, so a result holds either a name or a refusal, never both.
  check.name = std::move(gbk);
  return check;
}
