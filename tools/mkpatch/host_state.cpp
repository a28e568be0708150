/*
 * Stores a host's state as text: a header line, then one line of space-separated fields per file,
 * with the name last. Reader and writer must agree on the field order. The reader takes a file
 * whole or not at all: one bad line gives nullopt and drops the entries read before it.
 */
#include "tools/mkpatch/host_state.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/mkpatch/mkpatch_error.h"

namespace {

constexpr const char* HEADER_V1 = "mkpatch-state 1";
constexpr const char* HEADER = "mkpatch-state 2";

}  // namespace

std::optional<HostState> ReadHostState(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line) || (line != HEADER && line != HEADER_V1)) return std::nullopt;
  // The header fixes the shape of each line: seven fields with a hash, six without.
  const bool hashes = line == HEADER;
  HostState state;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    StateEntry entry;
    std::string hash;
    std::string name;
    std::string rest;
    // The last read is meant to fail: a token left after the name refuses the whole file.
    if (!(fields >> entry.size >> entry.lastWrite.seconds >> entry.lastWrite.nanoseconds >>
          entry.downloadSize >> entry.compression) ||
        (hashes && !(fields >> hash)) || !(fields >> name) || fields >> rest) {
      return std::nullopt;
    }
    if (hashes) {
      entry.hash = ParseSha256Hex(hash);
      if (!entry.hash) return std::nullopt;
    }
    state[name] = entry;
  }
  return state;
}

void WriteHostState(const std::string& path, const HostState& state) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << HEADER << '\n';
  // Names never hold white space (such files are refused), so the name ends the line.
  for (const auto& [name, entry] : state) {
    // Entries read under the older header have no hash and must be given one before they are
    // written.
    if (!entry.hash) throw MkpatchError("no hash for " + name);
    out << entry.size << ' ' << entry.lastWrite.seconds << ' ' << entry.lastWrite.nanoseconds << ' '
        << entry.downloadSize << ' ' << entry.compression << ' '
        << ToHex(entry.hash->data(), entry.hash->size()) << ' ' << name << '\n';
  }
  out.close();
  if (!out) throw MkpatchError("cannot write " + path + ": " + std::strerror(errno));
}
