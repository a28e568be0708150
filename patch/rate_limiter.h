#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The player's cap on the download rate, shared by every download of the run: each reader
// accounts the bytes it took and sleeps until the cap allows them. Holding the reader back
// holds the transfer back too, since its buffer is bounded.
class RateLimiter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Where the limiter reads the time and sleeps; tests give one whose time they move.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual TimePoint Now() = 0;
    virtual void SleepUntil(TimePoint until) = 0;
  };

  // `timer` null: the steady clock and real sleeps.
  explicit RateLimiter(Timer* timer = nullptr) : timer_(timer) {}
  // Bytes per second; 0 lifts the cap.
  void SetRate(uint64_t bytesPerSecond);
  uint64_t Rate() const;
  // Accounts `bytes` just received and sleeps as long as the cap asks.
  void Take(size_t bytes);

 private:
  Timer* timer_;
  mutable std::mutex mutex_;
  uint64_t rate_ = 0;
  std::chrono::steady_clock::time_point next_{};
};

// "20M", "512k", "1.5M", "100000": bytes per second, the suffixes counting in thousands (k, M,
// G). nullopt for anything else, for 0 and for rates beyond 1 TB/s.
std::optional<uint64_t> ParseRate(std::string_view text);

// The cap the player asked for: "--max-rate=RATE" (or "--max-rate RATE") among the program's
// arguments, the last one given, else the
// environment's PATCH_MAX_RATE (`environment`, null when unset); 0 when neither is given.
// `error` says what was wrong with a value that is no rate; the rate is then 0.
struct RateSetting {
  uint64_t rate = 0;
  std::string error;
};
RateSetting RateFromOptions(const std::vector<std::string>& args, const char* environment);
