#pragma once

#include <optional>
#include <string>
#include <vector>

// A file of the release folder that the build leaves out, and why.
struct LeftOutFile {
  std::string path;    // relative to the release folder, as on disk
  std::string reason;  // "version-control folder", "desktop litter", "--exclude PATTERN"
};

// What a build leaves out of a release: version-control folders and the desktop's litter always
// (they are nobody's game files, and a .git folder may hold what players must not get), and
// whatever the operator's --exclude patterns match.
//
// A pattern is a glob on the release-relative path ("/" between folders): `*` and `?` stay within
// one name, `**` spans folders, `[abc]` and `[!abc]` are classes. A pattern without "/" matches a
// name at any depth ("*.bak", "logs"); one with "/" matches the path from the top ("data/tmp/*",
// "**/cache"). A trailing "/" matches folders only. A matched folder is left out with all it holds.
class ReleaseExclusion {
 public:
  explicit ReleaseExclusion(std::vector<std::string> patterns = {});

  // Why `relative` (a folder when `folder`) is left out; nullopt when it is published.
  std::optional<std::string> Why(const std::string& relative, bool folder) const;

 private:
  std::vector<std::string> patterns_;
};

// Whether `text` matches the glob `pattern` as described above (both whole).
bool GlobMatches(const std::string& pattern, const std::string& text);
