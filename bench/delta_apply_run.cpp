// Rebuilds one file the two ways the client can, and reports figures.
//   delta_apply_run delta BASE DELTA SIZE OUT     the delta against the base, as UpdateFromDelta
//   delta_apply_run full DOWNLOAD SIZE OUT        the full raw deflate download, as InstallFile
// Prints one line of JSON: wall seconds, and the high-water mark of the program's anonymous
// memory (its heap and stacks, not the mapped files), sampled every millisecond.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/patch_context.h"
#include "patch/delta_apply.h"

namespace {

long AnonymousKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  const bool delta = argc == 6 && std::strcmp(argv[1], "delta") == 0;
  if (!delta && !(argc == 5 && std::strcmp(argv[1], "full") == 0)) {
    std::fprintf(stderr, "usage: %s delta BASE DELTA SIZE OUT | full DOWNLOAD SIZE OUT\n", argv[0]);
    return 2;
  }
  std::atomic<bool> done{false};
  std::atomic<long> peak{AnonymousKiB()};
  std::thread sampler([&] {
    while (!done) {
      const long now = AnonymousKiB();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  const auto start = std::chrono::steady_clock::now();
  bool ok;
  if (delta) {
    const std::string out = argv[5];
    const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    ok = fd >= 0 && ApplyDelta(argv[2], argv[3], FileHandle::FromNative(fd), size);
    ok = ok && fsync(fd) == 0 && close(fd) == 0;
  } else {
    static CPatchContext context;
    char name[260] = {};
    std::snprintf(name, sizeof name, "%s", argv[4]);
    ok = context.InstallFile(argv[2], name, 0, 1,
                             static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10))) == 1;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sampler.join();
  std::printf("{\"ok\": %s, \"wall\": %.3f, \"anon_kib\": %ld}\n", ok ? "true" : "false", wall,
              peak.load());
  return ok ? 0 : 1;
}
