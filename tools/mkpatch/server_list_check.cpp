/*
 * Replays the client's parse of serverlist.txt and returns what would go wrong in it. The lines
 * are joined into one text with "/" as separator, cut where the client stops reading, split into
 * tokens and read as regions. These steps run in that order, each on what the one before has left.
 * textLines_ holds the file line of each byte of text_, which lets a finding made after the join
 * still name its line.
 */
#include <algorithm>
#include <set>

#include "tools/mkpatch/list_check.h"

namespace {

constexpr const char* FILE_NAME = "serverlist.txt";
constexpr size_t LINE_BUFFER = 255;
// The client keeps the list's token text behind the login program's name in 2048 bytes.
constexpr size_t MAX_TOKEN_TEXT = 2029;
constexpr size_t MAX_REGIONS = 50;
constexpr size_t MAX_SERVERS = 100;
constexpr size_t MAX_FIELD = 49;

struct Token {
  std::string text;
  size_t line;
};

// Takes an optional sign and then at least one digit: "+5" and "007" pass, "+" and "5a" do not.
// The token must not be empty, which SplitTokens ensures.
bool IsNumber(const std::string& token) {
  size_t digits = token[0] == '+' || token[0] == '-' ? 1 : 0;
  if (digits == token.size()) return false;
  for (size_t i = digits; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  return true;
}

// Serves one call of Check, since its members are filled along the way and never reset.
class ServerListChecker {
 public:
  std::vector<ListFinding> Check(std::string_view body) {
    const std::vector<ClientLine> lines = ReadClientLines(body, LINE_BUFFER);
    if (lines.empty()) {
      Find(0, "is empty: the client shows no region");
      return findings_;
    }
    // Only the first byte counts here. A first line such as "-EU" passes, and ParseRegions reports
    // it later as a header with more than "-" in it.
    if (lines[0].text[0] != '-') {
      Find(1, body.substr(0, 3) == "\xEF\xBB\xBF"
                  ? "starts with a UTF-8 byte-order mark instead of \"-\": the client ignores the "
                    "whole list"
                  : "does not start with \"-\": the client ignores the whole list");
      return findings_;
    }
    BuildTokenText(lines);
    CutWhereTheClientStops();
    ParseRegions(SplitTokens());
    // The steps report in their own order, and an odd token count is reported at the region's name
    // after its servers were checked. The stable sort puts findings in file order and keeps those
    // of one line as they were made.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const ListFinding& a, const ListFinding& b) { return a.line < b.line; });
    return findings_;
  }

 private:
  void Find(size_t line, std::string message) {
    findings_.push_back({FILE_NAME, line, std::move(message)});
  }

  // Spaces and line ends all become "/", the one separator the parse knows.
  void BuildTokenText(const std::vector<ClientLine>& lines) {
    std::set<size_t> slashLines;
    for (const auto& line : lines) {
      for (char c : line.text) {
        if (c == '/' && slashLines.insert(line.fileLine).second) {
          Find(line.fileLine,
               "holds \"/\", which the client takes as a separator: what it joins are two tokens");
        }
        // One byte goes into text_ and one entry into textLines_ for each byte read; the two must
        // stay in step, or findings would name wrong lines.
        text_ += c == ' ' || c == '\n' ? '/' : c;
        textLines_.push_back(line.fileLine);
      }
    }
  }

  void CutWhereTheClientStops() {
    // The length 4 is needed because the set ends in a NUL byte, which a plain C string would
    // lose.
    const size_t stop = text_.find_first_of(std::string("\t\v\f\0", 4));
    if (stop != std::string::npos) {
      const char c = text_[stop];
      Find(textLines_[stop], std::string("holds ") +
                                 (c == '\t'   ? "a tab"
                                  : c == '\0' ? "a NUL byte"
                                              : "a vertical tab or form feed") +
                                 ": the client reads nothing of the list after it");
      text_.resize(stop);
    }
    // Comes after the cut above, so bytes the client never reaches do not count towards the limit.
    // Index 2029 is the first byte lost, and its line is the one reported.
    if (text_.size() > MAX_TOKEN_TEXT) {
      Find(textLines_[MAX_TOKEN_TEXT], "the list is " + std::to_string(text_.size()) +
                                           " bytes as the client keeps it (with one byte for each "
                                           "space and line end); it holds at most 2029, "
                                           "so it loses what follows from here on");
      text_.resize(MAX_TOKEN_TEXT);
    }
  }

  std::vector<Token> SplitTokens() const {
    std::vector<Token> tokens;
    for (size_t pos = 0; pos < text_.size();) {
      // Skips a run of separators as one, so blank lines and double spaces give no empty tokens:
      // "-/EU//1/" becomes "-", "EU" and "1".
      const size_t start = text_.find_first_not_of('/', pos);
      if (start == std::string::npos) break;
      const size_t end = std::min(text_.find('/', start), text_.size());
      tokens.push_back({text_.substr(start, end - start), textLines_[start]});
      pos = end;
    }
    return tokens;
  }

  void CheckText(const Token& token, const std::string& what) {
    if (token.text.size() > MAX_FIELD) {
      Find(token.line, what + " " + Quoted(token.text) + " is " +
                           std::to_string(token.text.size()) +
                           " bytes; the client holds at most 49");
    }
    if (const std::string problem = EncodingProblem(token.text); !problem.empty()) {
      Find(token.line, what + " " + Quoted(token.text) + " " + problem);
    }
  }

  // After the header a region is a name, a number and then labels and arguments in turn, up to the
  // next "-". The tokens "-", "EU", "1", "S1", "a", "-", "US", "2", "S2", "b" make two regions of
  // one server each.
  void ParseRegions(const std::vector<Token>& tokens) {
    if (tokens.empty()) return;
    if (tokens[0].text != "-") {
      Find(tokens[0].line, "the list's first token is " + Quoted(tokens[0].text) +
                               ", which the client drops whole as the header; the header is a line "
                               "holding only \"-\"");
    }
    size_t next = 1;
    size_t serverTokens = 0;  // over the whole list: even ones are labels, odd ones arguments
    for (size_t region = 0; next < tokens.size(); ++region) {
      // Tested only while tokens remain, so a list that ends after its 50th region gives no
      // finding.
      if (region == MAX_REGIONS) {
        Find(tokens[next].line,
             "starts a 51st region: the client reads at most 50 regions and ignores the rest");
        return;
      }
      const Token& name = tokens[next++];
      // The "-" that closed the region before, or the header, is already consumed, so one found
      // here is the second in a row.
      if (name.text == "-") {
        Find(name.line,
             "a second \"-\" in a row: the client starts a region named \"-\" here and takes the "
             "next token as its number");
      } else {
        CheckText(name, "the region name");
      }
      if (next == tokens.size()) {
        Find(name.line,
             "the list ends after the region name " + Quoted(name.text) + ", which has no number");
        return;
      }
      const Token& number = tokens[next++];
      // The "-" is consumed as the number, as the client does it, so the tokens after it are
      // counted as servers of this region.
      if (number.text == "-") {
        Find(number.line, "the region " + Quoted(name.text) +
                              " has no number: the client takes this \"-\" as its "
                              "number and reads the region after it as servers");
      } else if (!IsNumber(number.text)) {
        Find(number.line, "the region number " + Quoted(number.text) + " of " + Quoted(name.text) +
                              " is not a number; the client reads it as 0");
      }
      size_t inRegion = 0;
      size_t labels = 0;
      while (next < tokens.size() && tokens[next].text != "-") {
        const Token& token = tokens[next++];
        // The count runs on across regions. If the first region holds "S1", "a", "S2", the next
        // region's first token is number 3, counted from 0, and is taken as an argument although
        // it was meant as a label.
        const bool label = serverTokens++ % 2 == 0;
        ++inRegion;
        if (label) {
          CheckText(token, "the server label");
          // Equality reports the 101st label once for a region, not again for each one after it.
          if (++labels == MAX_SERVERS + 1) {
            Find(token.line, "the region " + Quoted(name.text) +
                                 " has more than 100 servers; the client holds at most 100");
          }
        } else {
          CheckText(token, "the server argument");
        }
      }
      const bool closed = next < tokens.size();
      if (closed) ++next;
      // The shift harms later regions only when tokens follow the closing "-"; otherwise the last
      // server alone lacks its argument.
      if (inRegion % 2 != 0) {
        Find(name.line, "the region " + Quoted(name.text) +
                            " has an odd number of server tokens (" + std::to_string(inRegion) +
                            "): " +
                            (closed && next < tokens.size()
                                 ? "the client swaps labels and arguments in every region after it"
                                 : "its last server has no argument"));
      }
    }
  }

  std::string text_;
  std::vector<size_t> textLines_;
  std::vector<ListFinding> findings_;
};

}  // namespace

std::vector<ListFinding> CheckServerList(std::string_view body) {
  return ServerListChecker().Check(body);
}
