#pragma once

#include <string>
#include <unordered_map>

// The spellings of the manifest's names seen so far in one reading of the manifest. Two names
// that differ only in case are one file on a Windows folder: installing the second would replace
// the first with other content under a name the manifest lists too, and the next run would find
// one of them outdated again. The first spelling is installed and every other is passed over,
// on every system, so that a host installs the same files for every player.
class NameSpellings {
 public:
  // Whether `path` (native, UTF-8) may be installed: true the first time its name is seen, and
  // for the same spelling again; false for another spelling of a name seen before.
  bool Admits(const std::string& path);
  void Clear() { first_.clear(); }

 private:
  std::unordered_map<std::string, std::string> first_;  // folded name -> first spelling
};
