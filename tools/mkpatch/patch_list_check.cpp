/*
 * Reads the body of patchlist.txt as the client would and returns a finding for each line that
 * would not work as meant there. ReadClientLines first cuts the body into the pieces the client
 * reads, so one long line of the file can give several entries with the same fileLine. Each entry
 * is then split at white space into a server name and a URL. An empty body returns at once;
 * otherwise a finding does not end the pass, and later lines are still checked.
 */
#include <algorithm>
#include <string_view>

#include "platform/text/ascii_case.h"
#include "tools/mkpatch/list_check.h"

namespace {

constexpr const char* FILE_NAME = "patchlist.txt";
constexpr size_t LINE_BUFFER = 255;
constexpr size_t MAX_LINES = 100;
constexpr size_t MAX_FIELD = 49;

// The fields as the wizard's "%s %s" sees them.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  const char* SPACE = " \t\n\v\f\r";
  while ((pos = line.find_first_not_of(SPACE, pos)) != std::string::npos) {
    const size_t end = std::min(line.find_first_of(SPACE, pos), line.size());
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::string_view wanted(prefix);
  return text.size() >= wanted.size() &&
         EqualIgnoringAsciiCase(std::string_view(text).substr(0, wanted.size()), wanted);
}

}  // namespace

std::vector<ListFinding> CheckPatchList(std::string_view body) {
  std::vector<ListFinding> findings;
  const auto find = [&](size_t line, std::string message) {
    findings.push_back({FILE_NAME, line, std::move(message)});
  };

  if (body.empty()) {
    find(0, "is empty: the client offers no update server");
    return findings;
  }
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    find(1,
         "starts with a UTF-8 byte-order mark, which the client takes as part of the first name");
  }

  const std::vector<ClientLine> lines = ReadClientLines(body, LINE_BUFFER);
  bool blankReported = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ClientLine& line = lines[i];
    const size_t at = line.fileLine;
    // True only at the second piece of a long line, so it is reported once: a line read in three
    // pieces matches at the second, while the third has the same fileLine two entries back.
    if (i > 0 && lines[i - 1].fileLine == at && lines[i - 1].text.back() != '\n' &&
        (i < 2 || lines[i - 2].fileLine != at)) {
      find(at,
           "is longer than the client reads at once (254 bytes, carriage returns included): it "
           "reads "
           "the rest as a line of its own");
    }
    if (line.text.find('\0') != std::string::npos)
      find(at, "holds a NUL byte, where the client's line ends");
    if (line.text.find("<!DO") != std::string::npos) {
      find(at, "holds \"<!DO\": the client takes the whole list for an HTML page and refuses it");
    }
    // i counts from 0, so 100 is the 101st line. Testing for equality reports it once, however
    // many lines follow.
    if (i == MAX_LINES) {
      find(at,
           "is the 101st line the client reads (blank lines count too): it refuses the whole list, "
           "which may have at most 100 lines");
    }

    const std::vector<std::string> fields = Fields(line.text.substr(0, line.text.find('\0')));
    if (fields.empty()) {
      // A blank line matters only when a line with text comes after it; blank lines at the end of
      // the list give no finding.
      const auto hidden = std::find_if(lines.begin() + static_cast<long>(i) + 1, lines.end(),
                                       [](const ClientLine& l) { return !Fields(l.text).empty(); });
      if (!blankReported && hidden != lines.end()) {
        find(at, "is blank: the client offers no server after it, so line " +
                     std::to_string(hidden->fileLine) + " and the lines after it are never shown");
        blankReported = true;
      }
      continue;
    }
    const std::string& name = fields[0];
    if (name.size() > MAX_FIELD) {
      find(at, "the server name " + Quoted(name) + " is " + std::to_string(name.size()) +
                   " bytes; the client holds at most 49");
    }
    if (const std::string problem = EncodingProblem(name); !problem.empty()) {
      find(at, "the server name " + Quoted(name) + " " + problem);
    }
    if (fields.size() < 2) {
      find(at, "has no URL after the server name: the client gets an empty base URL");
      continue;
    }
    const std::string& url = fields[1];
    if (url.size() > MAX_FIELD) {
      find(at, "the URL " + Quoted(url) + " is " + std::to_string(url.size()) +
                   " bytes; the client holds at most 49");
    }
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
      find(at, "the URL " + Quoted(url) + " is not an http:// or https:// address");
    }
    if (url.back() != '/') {
      find(at, "the base URL " + Quoted(url) +
                   " does not end in \"/\": the client appends \"Update.lst\" "
                   "and the file names to it directly");
    }
    if (fields.size() > 2) find(at, "has text after the URL, which the client ignores");
  }
  return findings;
}
