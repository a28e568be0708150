/*
 * Keeps the record of version hashes and published deltas as text: a header line, then one line
 * for each hash with its kind (v, e or d), the name and the hash, and for d a size. ReadDeltaIndex
 * gives up the whole file at the first line it does not accept, so a caller gets a full record or
 * none.
 */
#include "tools/mkpatch/delta_index.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/mkpatch/mkpatch_error.h"

namespace {

constexpr const char* HEADER = "mkpatch-deltas 1";

bool IsHash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<DeltaIndex> ReadDeltaIndex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line) || line != HEADER) return std::nullopt;
  DeltaIndex index;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    std::string name;
    std::string hash;
    std::string rest;
    if (!(fields >> kind >> name >> hash) || !IsHash(hash)) return std::nullopt;
    FileVersions& versions = index[name];
    // A second v line for a name finds the hash set and falls through to the refusal below.
    if (kind == "v" && versions.hash.empty()) {
      versions.hash = hash;
    } else if (kind == "e") {
      versions.earlier.push_back(hash);
    } else if (kind == "d") {
      PublishedDelta delta{hash, 0};
      if (!(fields >> delta.size) || delta.size == 0) return std::nullopt;
      versions.deltas.push_back(delta);
    } else {
      return std::nullopt;
    }
    if (fields >> rest) return std::nullopt;
  }
  // An e or d line may come before its v line, but a name left without one is refused.
  for (const auto& [name, versions] : index) {
    if (versions.hash.empty()) return std::nullopt;
  }
  return index;
}

void WriteDeltaIndex(const std::string& path, const DeltaIndex& index) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << HEADER << '\n';
  // Names never hold white space (such files are refused), so a name is one field.
  for (const auto& [name, versions] : index) {
    out << "v " << name << ' ' << versions.hash << '\n';
    for (const auto& hash : versions.earlier) out << "e " << name << ' ' << hash << '\n';
    for (const auto& delta : versions.deltas)
      out << "d " << name << ' ' << delta.baseHash << ' ' << delta.size << '\n';
  }
  // close() flushes, so a write that fails on the last buffered bytes still shows in the stream's
  // state.
  out.close();
  if (!out) throw MkpatchError("cannot write " + path + ": " + std::strerror(errno));
}
