#include "tools/mkpatch/release_exclusion.h"

#include "platform/text/ascii_case.h"

namespace {

// Checked without regard to case: the desktops that leave them behind do not keep case.
const char* const VERSION_CONTROL[] = {".git", ".svn", ".hg"};
const char* const DESKTOP_LITTER[] = {".DS_Store", "Thumbs.db", "desktop.ini"};

// The class at pattern[p] ("[...]"); sets `end` past it. False when it does not match `c` or is
// not a class (then `end` stays at p).
bool ClassMatches(const std::string& pattern, size_t p, char c, size_t& end) {
  size_t k = p + 1;
  bool negated = false;
  if (k < pattern.size() && (pattern[k] == '!' || pattern[k] == '^')) {
    negated = true;
    ++k;
  }
  bool matched = false;
  bool first = true;
  for (; k < pattern.size() && (first || pattern[k] != ']'); ++k, first = false) {
    if (k + 2 < pattern.size() && pattern[k + 1] == '-' && pattern[k + 2] != ']') {
      if (c >= pattern[k] && c <= pattern[k + 2]) matched = true;
      k += 2;
    } else if (pattern[k] == c) {
      matched = true;
    }
  }
  if (k >= pattern.size()) {
    end = p;  // no closing "]": the "[" is an ordinary character
    return false;
  }
  end = k + 1;
  return matched != negated && c != '/';
}

bool Match(const std::string& pattern, size_t p, const std::string& text, size_t t) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      const bool spansFolders = p + 1 < pattern.size() && pattern[p + 1] == '*';
      size_t next = p + (spansFolders ? 2 : 1);
      // "**/" also matches no folder at all: "**/cache" matches "cache".
      if (spansFolders && next < pattern.size() && pattern[next] == '/' &&
          Match(pattern, next + 1, text, t)) {
        return true;
      }
      for (size_t k = t;; ++k) {
        if (Match(pattern, next, text, k)) return true;
        if (k == text.size() || (!spansFolders && text[k] == '/')) return false;
      }
    }
    if (t == text.size()) return false;
    if (c == '?') {
      if (text[t] == '/') return false;
      ++p;
      ++t;
      continue;
    }
    if (c == '[') {
      size_t end = p;
      if (ClassMatches(pattern, p, text[t], end)) {
        p = end;
        ++t;
        continue;
      }
      if (end != p) return false;
    }
    if (c != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

bool AnyIgnoringCase(const char* const* names, size_t count, const std::string& name) {
  for (size_t i = 0; i < count; ++i) {
    if (EqualIgnoringAsciiCase(name, names[i])) return true;
  }
  return false;
}

}  // namespace

bool GlobMatches(const std::string& pattern, const std::string& text) {
  return Match(pattern, 0, text, 0);
}

ReleaseExclusion::ReleaseExclusion(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)) {}

std::optional<std::string> ReleaseExclusion::Why(const std::string& relative, bool folder) const {
  const size_t slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // A .git may also be a file: the pointer of a work tree or a submodule.
  if (AnyIgnoringCase(VERSION_CONTROL, std::size(VERSION_CONTROL), name))
    return std::string("version-control folder");
  if (!folder && AnyIgnoringCase(DESKTOP_LITTER, std::size(DESKTOP_LITTER), name))
    return std::string("desktop litter");
  for (const std::string& given : patterns_) {
    std::string pattern = given;
    const bool foldersOnly = pattern.size() > 1 && pattern.back() == '/';
    if (foldersOnly) pattern.pop_back();
    if (foldersOnly && !folder) continue;
    const bool anchored = pattern.find('/') != std::string::npos;
    while (pattern.starts_with("./")) pattern.erase(0, 2);
    if (!pattern.empty() && pattern[0] == '/') pattern.erase(0, 1);
    if (GlobMatches(pattern, anchored ? relative : name)) return "--exclude " + given;
  }
  return std::nullopt;
}
