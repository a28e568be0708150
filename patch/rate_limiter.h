#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

// The player's cap on the download rate, shared by every download of the run: each reader
// accounts the bytes it took and sleeps until the cap allows them. Holding the reader back
// holds the transfer back too, since its buffer is bounded.
class RateLimiter {
 public:
  // Bytes per second; 0 lifts the cap.
  void SetRate(uint64_t bytesPerSecond);
  uint64_t Rate() const;
  // Accounts `bytes` just received and sleeps as long as the cap asks.
  void Take(size_t bytes);

 private:
  mutable std::mutex mutex_;
  uint64_t rate_ = 0;
  std::chrono::steady_clock::time_point next_{};
};

// "20M", "512k", "1.5M", "100000": bytes per second, the suffixes counting in thousands (k, M,
// G). nullopt for anything else, for 0 and for rates beyond 1 TB/s.
std::optional<uint64_t> ParseRate(std::string_view text);
