#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/ed25519.h"
#include "platform/files/free_space.h"
#include "platform/inet/internet.h"

class Clock;
class RateLimiter;

// How this run fetches and checks: set from the command line (and by tests and benchmarks)
// before the list loader or the worker starts, and only read after that.
struct RunOptions {
  RunOptions();
  ~RunOptions();

  // The clock that the retry pause reads and the time-outs of every connection: tests put
  // shorter ones here.
  Clock* clock;
  InternetTimeouts internetTimeouts;
  // Trusted certificate authorities for the update server, in place of the system's (tests).
  std::string caFile;
  // Keys whose signatures the lists and the manifest must carry; empty: nothing is checked and
  // the client does what it did before signatures existed. Compiled in; tests put their own.
  std::vector<Ed25519PublicKey> trustedKeys;
  // The game whose signed statements this client takes (PATCH_GAME_ID); one signed for another
  // game, or for none, is refused. Compiled in; tests put their own.
  std::string gameId;
  // `--verify`: local files are compared by their content hash (the manifest's h=) instead of
  // their size and time.
  bool verifyContent = false;
  // The player's cap on the download rate, shared by every download (0: none).
  std::shared_ptr<RateLimiter> rateLimiter;
  // The cap came from the command line or PATCH_MAX_RATE: the options dialog then keeps its cap
  // for later runs and leaves this run's alone.
  bool rateGivenAtStart = false;
  // Requests under way at once ahead of the worker (0: none), and the memory their bodies may
  // take while they wait for it. Eight: 400 small files 40 ms away took 19.2 s with none, 4.9 s
  // with four, 3.1 s with six and 2.65 s with eight (curl with eight in parallel: 2.74 s).
  // 64 MiB keeps a 100 Mbit/s line busy for five seconds while the worker waits for a large
  // file; bodies behind that file take half of it, and the other half keeps the line busy while
  // the worker installs it.
  unsigned aheadConnections = 8;
  size_t aheadMemory = size_t{64} << 20;

  // The free space of the file system that holds a path: the system's; tests put a fake here.
  std::function<std::optional<FreeSpace>(const std::string&)> freeSpace;

  bool Signed() const { return !trustedKeys.empty(); }
  // Whether the manifest is fetched whole before any entry is read.
  bool ReadsWholeManifest() const { return Signed() || verifyContent; }
};
