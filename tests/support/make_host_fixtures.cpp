// Writes the hosts' parts that the Windows engine tests cannot make without mkpatch's library
// (tests/support/host_fixtures.h) into the folder it is given.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/host_fixtures.h"
#include "tools/mkpatch/delta_maker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_host_fixtures FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const auto& [base, target] : DeltaFixturePairs()) {
    const std::optional<std::string> delta = MakeDelta(base, target, 9, 1, 1 << 20);
    if (!delta) {
      std::fprintf(stderr, "make_host_fixtures: no delta smaller than the limit\n");
      return 1;
    }
    // Through a temporary name: a build stopped half-way leaves no short fixture behind.
    const std::filesystem::path file = folder / DeltaFixtureName(base, target);
    const std::filesystem::path partial = file.string() + ".part";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *delta;
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_host_fixtures: cannot write %s\n", partial.c_str());
      return 1;
    }
    std::filesystem::rename(partial, file);
  }
  return 0;
}
