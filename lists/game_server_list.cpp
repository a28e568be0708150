#include "lists/game_server_list.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/text/gbk.h"

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Hands out the "/"-separated tokens of a text one by one; runs of "/" are one separator.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view& token) {
    while (pos_ < text_.size() && text_[pos_] == '/') ++pos_;
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('/', pos_);
    if (end == std::string_view::npos) end = text_.size();
    token = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

int32_t AbsoluteNumber(std::string_view token) {
  std::string copy(token);
  errno = 0;
  long long n = std::strtoll(copy.c_str(), nullptr, 10);
  // Clamped before the sign goes: a huge negative token gives LLONG_MIN, which has no positive.
  if (n < -static_cast<long long>(INT32_MAX)) return INT32_MAX;
  if (n < 0) n = -n;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace

void ParseGameServerList(const char* commandLine, RegionRecord (&regions)[MAX_REGIONS]) {
  // The text is two words: the login program's name and the token text. Like a scan for two
  // words, the second ends at the first white space, so a tab ends the usable list.
  std::string_view text(commandLine);
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  while (i < text.size() && !IsBlank(text[i])) ++i;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i >= text.size()) return;
  size_t end = i;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  TokenReader tokens(text.substr(i, end - i));

  std::string_view token;
  if (!tokens.Next(token)) return;  // the header
  unsigned serverToken = 0;
  for (int r = 0; r < MAX_REGIONS; ++r) {
    RegionRecord& region = regions[r];
    if (!tokens.Next(token)) return;
    CopyGbkTruncated(region.name, sizeof region.name, token);
    if (!tokens.Next(token)) return;
    region.number = AbsoluteNumber(token);
    int labels = 0;
    int args = 0;
    for (;;) {
      if (!tokens.Next(token)) return;
      if (token == "-") break;
      if (serverToken % 2 == 0) {
        if (labels < MAX_SERVERS) CopyGbkTruncated(region.serverNames[labels++], 50, token);
      } else {
        if (args < MAX_SERVERS) CopyGbkTruncated(region.serverArgs[args++], 50, token);
      }
      ++serverToken;
    }
  }
}

void AppendTokenPiece(std::string& tokens, const char* piece) {
  for (const char* p = piece; *p != '\0'; ++p) {
    if (*p == '\r') continue;
    tokens += (*p == '\n' || *p == ' ') ? '/' : *p;
  }
}
