// The reference for an update's local work: a bare loop that inflates (or copies) downloaded
// files to their targets in 32 KiB blocks, and nothing else.
//   inflate_files LIST      LIST lines: "FLAG DOWNLOAD TARGET" (FLAG 0 stored, else deflate)
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIST\n", argv[0]);
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<unsigned char> in(32768), out(32768);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    int flag;
    std::string source, target;
    if (!(fields >> flag >> source >> target)) continue;
    int fdIn = open(source.c_str(), O_RDONLY);
    int fdOut = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdIn < 0 || fdOut < 0) return 1;
    z_stream s{};
    inflateInit2(&s, -15);
    for (;;) {
      ssize_t n = read(fdIn, in.data(), in.size());
      if (n <= 0) break;
      if (flag == 0) {
        if (write(fdOut, in.data(), static_cast<size_t>(n)) != n) return 1;
        continue;
      }
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(n);
      do {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        inflate(&s, Z_NO_FLUSH);
        const size_t produced = out.size() - s.avail_out;
        if (produced > 0 && write(fdOut, out.data(), produced) != static_cast<ssize_t>(produced))
          return 1;
      } while (s.avail_out == 0);
    }
    inflateEnd(&s);
    close(fdIn);
    close(fdOut);
  }
  return 0;
}
