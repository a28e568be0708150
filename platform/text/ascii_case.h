#pragma once

#include <string_view>

// Whether `a` and `b` are the same text when ASCII letters are compared without their case;
// other bytes (GBK, UTF-8) must be equal.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
