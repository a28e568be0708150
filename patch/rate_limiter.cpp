#include "patch/rate_limiter.h"

#include <algorithm>
#include <thread>

namespace {

// A reader may run this far ahead of its booked time, so that the sleeps stay long against the
// scheduler's granularity.
constexpr std::chrono::milliseconds SLACK{5};
// Time the readers fell behind (a slow disk, a busy machine) is made up for this long at most:
// the rate holds over a long download, and a pause leaves no burst beyond this.
constexpr std::chrono::milliseconds CATCH_UP{500};

}  // namespace

void RateLimiter::SetRate(uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = bytesPerSecond;
  next_ = {};
}

uint64_t RateLimiter::Rate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

void RateLimiter::Take(size_t bytes) {
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_ == 0) return;
    const auto now = timer_ != nullptr ? timer_->Now() : std::chrono::steady_clock::now();
    // Every reader's bytes are booked on one time line, which starts at the first of them;
    // what one reader takes, the others wait for.
    if (next_ == TimePoint{}) next_ = now;
    next_ =
        std::max(next_, now - CATCH_UP) +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    until = next_ - SLACK;
    if (until <= now) return;
  }
  if (timer_ != nullptr) {
    timer_->SleepUntil(until);
  } else {
    std::this_thread::sleep_until(until);
  }
}

std::optional<uint64_t> ParseRate(std::string_view text) {
  size_t digits = 0;
  uint64_t whole = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (whole > 1'000'000'000'000ull) return std::nullopt;
    whole = whole * 10 + static_cast<uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  double value = static_cast<double>(whole);
  size_t at = digits;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    size_t fraction = ++at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
      value += scale * (text[at] - '0');
    }
    if (at == fraction) return std::nullopt;
  }
  double unit = 1;
  if (at < text.size()) {
    switch (text[at]) {
      case 'k':
      case 'K':
        unit = 1e3;
        break;
      case 'm':
      case 'M':
        unit = 1e6;
        break;
      case 'g':
      case 'G':
        unit = 1e9;
        break;
      default:
        return std::nullopt;
    }
    ++at;
  }
  if (at != text.size()) return std::nullopt;
  const double rate = value * unit;
  if (rate < 1 || rate > 1e12) return std::nullopt;
  return static_cast<uint64_t>(rate);
}

RateSetting RateFromOptions(const std::vector<std::string>& args, const char* environment) {
  constexpr std::string_view OPTION = "--max-rate=";
  std::optional<std::string> given;
  std::string source;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with(OPTION)) {
      given = args[i].substr(OPTION.size());
      source = "--max-rate";
    } else if (args[i] == "--max-rate" && i + 1 < args.size()) {
      given = args[++i];
      source = "--max-rate";
    }
  }
  if (!given && environment != nullptr && environment[0] != '\0') {
    given = environment;
    source = "PATCH_MAX_RATE";
  }
  RateSetting setting;
  if (!given) return setting;
  if (const std::optional<uint64_t> rate = ParseRate(*given)) {
    setting.rate = *rate;
  } else {
    setting.error = source + ": \"" + *given +
                    "\" is no rate; give bytes per second, e.g. 20M (20 MB/s) or 512k";
  }
  return setting;
}
