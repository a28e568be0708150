// Runs one headless update, as the patch worker does it with no window, and reports figures.
//   update_run BASE_URL GAME_FOLDER [--pause-scale=N] [--hold-cancel-ms=N] [--verify]
//              [--ahead=N] [--max-rate=RATE] [--no-flush] [--ca-file=PEM] [--mirror=URL]...
// BASE_URL is the update server's base URL with its closing "/". Prints one line of JSON:
// wall seconds, processor seconds, peak resident KiB, entries dealt with, final state.
// --pause-scale=N runs the retry pauses N times faster (5: a 5000 ms pause takes 1 s).
// --hold-cancel-ms=N holds the worker with cancelPending set for N ms before it starts.
// --verify compares the local files by their content hash (patch.exe --verify).
// --ahead=N runs N downloads ahead of the worker (0: none); the client's own number without it.
// --ca-file=PEM trusts the authorities of that file instead of the system's (a test host).
// --max-rate=RATE caps the download rate as the client's option does.
// --mirror=URL lists another update server (base URL with its "/") after BASE_URL, as the
// update-server list of a run that chose BASE_URL.
// --no-flush installs without waiting for the disk, as the client did before its installs were
// durable: what the waiting costs, side by side (the client itself has no such option).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/patch_context.h"
#include "patch/install_ledger.h"
#include "patch/patch_worker.h"
#include "patch/rate_limiter.h"
#include "tests/support/headless_engine.h"

namespace {

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The high-water mark of this program's own memory. Not getrusage: its maximum carries over
// from the process that started this one, across the exec.
long PeakResidentKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BASE_URL GAME_FOLDER [--pause-scale=N] [--hold-cancel-ms=N]\n",
                 argv[0]);
    return 2;
  }
  static CPatchContext context;
  uint32_t pauseScale = 1;
  long holdCancelMs = 0;
  bool verify = false;
  std::vector<std::string> mirrors;
  for (int i = 3; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pause-scale=", 14) == 0)
      pauseScale = static_cast<uint32_t>(std::atoi(argv[i] + 14));
    if (std::strncmp(argv[i], "--hold-cancel-ms=", 17) == 0) holdCancelMs = std::atol(argv[i] + 17);
    if (std::strcmp(argv[i], "--verify") == 0) verify = true;
    if (std::strcmp(argv[i], "--no-flush") == 0) context.installs->SkipFlushes();
    if (std::strncmp(argv[i], "--ca-file=", 10) == 0) context.options.caFile = argv[i] + 10;
    if (std::strncmp(argv[i], "--mirror=", 9) == 0) mirrors.emplace_back(argv[i] + 9);
    if (std::strncmp(argv[i], "--ahead=", 8) == 0) {
      context.options.aheadConnections = static_cast<unsigned>(std::atoi(argv[i] + 8));
    }
    if (std::strncmp(argv[i], "--max-rate=", 11) == 0) {
      const std::optional<uint64_t> rate = ParseRate(argv[i] + 11);
      if (!rate) {
        std::fprintf(stderr, "update_run: %s is no rate\n", argv[i]);
        return 2;
      }
      context.options.rateLimiter->SetRate(*rate);
    }
  }
  std::filesystem::create_directories(argv[2]);
  std::filesystem::current_path(argv[2]);
  std::filesystem::create_directories("Temp");

  NoOpView view;
  ScaledClock clock(pauseScale);
  std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst", argv[1]);
  std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", argv[1]);
  std::snprintf(context.launchArgument, sizeof context.launchArgument, "bench");
  if (!mirrors.empty()) {
    std::snprintf(context.updateServerLines[0], 255, "chosen %s\n", argv[1]);
    for (size_t k = 0; k < mirrors.size() && k + 1 < std::size(context.updateServerLines); ++k) {
      std::snprintf(context.updateServerLines[k + 1], 255, "mirror%zu %s\n", k + 1,
                    mirrors[k].c_str());
    }
  }
  context.progressDialog = &view;
  context.options.clock = &clock;
  context.state = STATE_PATCHING;
  context.options.verifyContent = verify;

  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessorSeconds();
  if (holdCancelMs > 0) {
    context.cancel.Set(true);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(holdCancelMs));
      context.cancel.Set(false);
    });
    RunPatchWorker(context);
    release.join();
  } else {
    RunPatchWorker(context);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"wall\": %.6f, \"cpu\": %.6f, \"maxrss_kib\": %ld, \"entries\": %u, \"state\": %d}\n",
      wall, ProcessorSeconds() - cpuStart, PeakResidentKiB(), context.doneEntries,
      context.state.load());
  return 0;
}
