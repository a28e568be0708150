/*
 * Turns GBK bytes into display text by way of UTF-8.
 */
#include "platform/ui/ui_text.h"

#include <vector>

#include "platform/text/gbk.h"
#include "res/string_table.h"

wxString TableText(unsigned id, int limit) {
  // Zero-filled and at least one byte, even for limit 0.
  std::vector<char> buffer(static_cast<size_t>(limit > 0 ? limit : 1));
  LoadStringText(id, buffer.data(), static_cast<int>(buffer.size()));
  return GbkText(buffer.data());
}

wxString GbkText(const char* gbk) { return wxString::FromUTF8(GbkToUtf8Lossy(gbk)); }
