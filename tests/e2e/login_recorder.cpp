// Stands in for the game's login program in the Windows build's end-to-end run: writes the
// arguments it was started with, one a line, to "login-args.txt" beside itself, through a
// temporary name so the test never reads half a record.
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(argv[0]).parent_path();
  if (folder.empty()) folder = fs::current_path();
  {
    std::ofstream out(folder / "login-args.tmp", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    if (!out) return 1;
  }
  std::error_code ec;
  fs::rename(folder / "login-args.tmp", folder / "login-args.txt", ec);
  return ec ? 1 : 0;
}
