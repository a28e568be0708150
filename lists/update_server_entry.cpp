#include "lists/update_server_entry.h"

#include <cctype>
#include <string_view>

#include "platform/text/gbk.h"

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The next word of `text` from `pos` on; empty when there is none.
std::string_view NextWord(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

}  // namespace

void SplitUpdateServerLine(const char* line, UpdateServerEntry& entry) {
  std::string_view text(line);
  size_t pos = 0;
  std::string_view name = NextWord(text, pos);
  std::string_view url = NextWord(text, pos);
  CopyGbkTruncated(entry.name, sizeof entry.name, name);
  // A line with only a name leaves the url as it was, as a scan for two words does; the
  // wizard's table starts zeroed, so that is empty.
  if (!name.empty() && !url.empty()) CopyGbkTruncated(entry.url, sizeof entry.url, url);
}
