#pragma once

#include <string>
#include <string_view>

// `utf8` with every letter that has a lower-case partner the way a Windows folder compares
// names turned into that partner: ASCII, full-width Latin, Greek, Cyrillic and the Roman
// numerals (the cased letters GBK holds). Two names with the same result are one file there.
// Bytes that are not valid UTF-8 are kept as they are.
std::string FoldNameCase(std::string_view utf8);
