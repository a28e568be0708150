#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A byte that starts a two-byte character in GBK. The byte after it belongs to the same
// character whatever its value; trail bytes run from 0x40 to 0xFE and include 0x5C, "\".
inline bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// GBK bytes to UTF-8; nullopt when the bytes are not valid GBK.
std::optional<std::string> GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK bytes; nullopt when the text is not valid UTF-8 or holds a character that GBK
// cannot hold.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// GBK to UTF-8 for display: bytes that do not convert are shown as U+FFFD.
std::string GbkToUtf8Lossy(std::string_view gbk);

// The longest prefix of `gbk` of at most `maxBytes` bytes that does not end in the lead byte
// of a character cut in two.
size_t GbkCutLength(std::string_view gbk, size_t maxBytes);

// Copies `gbk` into `buffer` of `size` bytes, cut by GbkCutLength to size - 1 bytes, and
// NUL-terminates it. Returns the bytes stored (without the NUL). Does nothing for size 0.
size_t CopyGbkTruncated(char* buffer, size_t size, std::string_view gbk);
