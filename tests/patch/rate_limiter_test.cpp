/*
 * Checks the download rate cap at three levels: the limiter's arithmetic, the parsing of the
 * configured rate, and whole patch runs against the test server. The limiter gets a fake timer
 * whose time moves when it sleeps, so the time elapsed on it is the delay the cap imposed and a
 * long wait costs no real time. Each run test sums the bytes it expects to be downloaded and
 * requires that time to equal bytes divided by rate, at most 10 ms short and never over. A
 * download that bypasses the limiter shows as too little time, one booked twice as too much.
 */
#include "patch/rate_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "patch/download_names.h"
#include "patch/patch_worker.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/pack_versions.h"
#include "tests/support/row_names.h"

namespace {

using namespace std::chrono_literals;

// Time that passes only when the limiter sleeps; the worker and the thread ahead share it.
class FakeTimer : public RateLimiter::Timer {
 public:
  RateLimiter::TimePoint Now() override {
    std::lock_guard<std::mutex> lock(mutex);
    return now;
  }
  // Moves time forward only. If one thread sleeps until 5 s and another then asks for 3 s, time
  // stays at 5 s, so waits that overlap are not added together.
  void SleepUntil(RateLimiter::TimePoint until) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (until > now) now = until;
  }
  std::mutex mutex;
  RateLimiter::TimePoint now = RateLimiter::TimePoint{} + 1000h;
};

double Seconds(RateLimiter::TimePoint::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The loop takes 610 * 3 * 32768 = 59,965,440 bytes, which is 2.998 s at 20 MB/s. Were each block
// size or reader given a cap of its own, the time would be about a third of that.
TEST(RateLimiter, ReadersTogetherKeepToTheCap) {
  // Three readers taking blocks in turn share one cap: 60 MB at 20 MB/s take 3 s of time.
  FakeTimer timer;
  RateLimiter limiter(&timer);
  limiter.SetRate(20'000'000);
  const auto start = timer.now;
  for (int i = 0; i < 610; ++i) {
    for (size_t block : {32768u, 32768u, 32768u}) limiter.Take(block);
  }
  const double bytes = 610.0 * 3 * 32768;
  EXPECT_LE(Seconds(timer.now - start), bytes / 20e6);
  EXPECT_GE(Seconds(timer.now - start), bytes / 20e6 - 0.01);

  // A rate of 0 means no cap: even 100 MB must not move the timer.
  limiter.SetRate(0);
  const auto uncapped = timer.now;
  limiter.Take(100'000'000);
  EXPECT_EQ(timer.now, uncapped);
}

TEST(RateLimiter, TimeLostToASlowReaderIsMadeUpOnlyForAShortWhile) {
  FakeTimer timer;
  RateLimiter limiter(&timer);
  limiter.SetRate(1'000'000);
  auto start = timer.now;
  limiter.Take(500'000);
  timer.now += 300ms;  // a stall: made up by the next bytes
  limiter.Take(1'000'000);
  // 1.5 MB at 1 MB/s is 1.5 s from the start. The 300 ms stall falls inside that time; a limiter
  // that forgot it would end at 1.8 s.
  EXPECT_NEAR(Seconds(timer.now - start), 1.5, 0.01);
  timer.now += 10s;  // idle: the credit does not pile up
  start = timer.now;
  limiter.Take(1'000'000);
  // With no credit this block takes 1 s. At least 0.49 s must remain, so the 10 s of idling may be
  // worth about half a second and no more.
  EXPECT_GE(Seconds(timer.now - start), 0.49);
}

struct RateText {
  const char* label;
  const char* text;
  // Empty when the text must be refused. That includes "0", although SetRate(0) is how a limiter
  // is told not to cap.
  std::optional<uint64_t> rate;
};
void PrintTo(const RateText& c, std::ostream* os) { *os << c.label; }

class ParseRates : public ::testing::TestWithParam<RateText> {};

TEST_P(ParseRates, ReadsBytesPerSecond) { EXPECT_EQ(ParseRate(GetParam().text), GetParam().rate); }

// The suffixes are decimal: 512k is 512,000, not 524,288. A second unit letter, a sign or a dot
// with no digit after it is refused, and so is the 20-digit number, which does not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRates,
    ::testing::Values(RateText{"Plain", "100000", 100000}, RateText{"Mega", "20M", 20000000},
                      RateText{"Kilo", "512k", 512000}, RateText{"Fraction", "1.5M", 1500000},
                      RateText{"Giga", "1G", 1000000000}, RateText{"Zero", "0", std::nullopt},
                      RateText{"Empty", "", std::nullopt}, RateText{"Unit", "20MB", std::nullopt},
                      RateText{"Negative", "-5M", std::nullopt},
                      RateText{"Dot", "5.M", std::nullopt},
                      RateText{"Huge", "99999999999999999999", std::nullopt}),
    RowName<&RateText::label>());

// The second argument is the environment's value, null when unset. A bad value gives rate 0, which
// leaves downloads uncapped, and an error that names its source: the option with the rejected text
// in quotes, or the variable.
TEST(RateFromOptions, TheOptionWinsOverTheEnvironmentAndABadValueIsNamed) {
  EXPECT_EQ(RateFromOptions({"--max-rate=2M"}, "5M").rate, 2000000u);
  EXPECT_EQ(RateFromOptions({"--other"}, "5M").rate, 5000000u);
  EXPECT_EQ(RateFromOptions({}, nullptr).rate, 0u);
  const RateSetting bad = RateFromOptions({"--max-rate=fast"}, nullptr);
  EXPECT_EQ(bad.rate, 0u);
  EXPECT_NE(bad.error.find("--max-rate"), std::string::npos);
  EXPECT_NE(bad.error.find("\"fast\""), std::string::npos);
  EXPECT_NE(RateFromOptions({}, "lots").error.find("PATCH_MAX_RATE"), std::string::npos);
}

TEST_F(EngineTest, EveryDownloadOfARunPassesTheCap) {
  // Downloads ahead and the worker's own (a large one) are booked on the one cap.
  FakeTimer timer;
  context.options.rateLimiter = std::make_shared<RateLimiter>(&timer);
  context.options.rateLimiter->SetRate(1'000'000);
  size_t total = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string content(3000 + i, static_cast<char>('k' + i));
    Publish(std::string("f").append(std::to_string(i)).append(".bin"), content, true);
    total += content.size();
  }
  // Larger than SMALL_DOWNLOAD, so that this body takes the path through Temp/ while the six small
  // ones stay in memory.
  const std::string large(SMALL_DOWNLOAD + 100000, 'L');
  Publish("large.bin", large, true);
  total += large.size();
  WriteManifest();
  InstallLoginStub();
  const auto start = timer.now;

  RunPatchWorker(context);
  WaitForLoginArgs();

  EXPECT_EQ(ReadFile("large.bin"), large);
  EXPECT_LE(Seconds(timer.now - start), static_cast<double>(total) / 1e6);
  EXPECT_GE(Seconds(timer.now - start), static_cast<double>(total) / 1e6 - 0.01);
}

// Each kind of download, alone in a run, takes the capped time of its own bytes: the worker's
// own downloads (one in memory, one to Temp/), downloads ahead on either lane, and a delta. The
// worker holds the first entry until the downloads ahead are under way, so that they come
// through the lane and not through the worker.
enum class Kind { WORKER, AHEAD_IN_MEMORY, AHEAD_TO_TEMP, DELTA };

struct CapCase {
  const char* label;
  Kind kind;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.label; }

// The wait runs on the steady clock, since the fake timer would not advance during it. It polls
// every 5 ms for up to 10 s, then lets the worker go on with `held` still false, so a download
// ahead that never starts fails the test instead of hanging it.
class HoldingView : public RecordingProgressView {
 public:
  void SetFileLabel(const std::string& text) override {
    RecordingProgressView::SetFileLabel(text);
    if (text == hold && until) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!(held = until()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
    }
  }
  std::string hold;
  std::function<bool()> until;
  bool held = false;  // the downloads ahead were under way before the worker went on
};

class RateCapPerKind : public EngineTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(RateCapPerKind, HoldsForTheBytesOfEveryKindOfDownload) {
  // So low that the 10 ms of tolerance is worth only 50 bytes: a 3,000-byte body alone takes 0.6
  // s, and missing it would show.
  constexpr uint64_t RATE = 5000;
  FakeTimer timer;
  context.options.rateLimiter = std::make_shared<RateLimiter>(&timer);
  context.options.rateLimiter->SetRate(RATE);
  HoldingView holding;
  context.progressDialog = &holding;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  size_t bytes = 0;                                        // of the bodies the run downloads
  size_t fileRequests = 0;
  std::vector<std::string> aheadObjects;
  switch (GetParam().kind) {
    case Kind::WORKER:
      context.options.aheadConnections = 0;
      files = {{"small.bin", std::string(3000, 's')},
               {"large.bin", std::string(SMALL_DOWNLOAD + 100000, 'L')}};
      break;
    case Kind::AHEAD_IN_MEMORY:
      files = {{"a.txt", "first"}};
      for (int i = 0; i < 5; ++i) {
        files.emplace_back("f" + std::to_string(i) + ".bin", std::string(20000 + i, 'm'));
      }
      break;
    case Kind::AHEAD_TO_TEMP:
      files = {{"a.txt", "first"}, {"big.bin", std::string(SMALL_DOWNLOAD + 300000, 'B')}};
      break;
    // The manifest line is written by hand to offer a delta: d= gives the first 16 hex digits of
    // the installed content's hash, also part of the .zd name, and the delta's size. The older
    // stamp marks the installed copy as out of date. The whole file is on the host too, so a fall
    // back to it would succeed and show only in the request count and the time.
    case Kind::DELTA: {
      const std::string oldContent = PackContent(1, 300000);
      const std::string newContent = NextPackVersion(oldContent, 2);
      const std::string delta = FixtureDelta(oldContent, newContent);
      const std::string prefix = HexOf(oldContent).substr(0, 16);
      WriteFile("host/pack.bin." + prefix + ".zd", delta);
      WriteFile("host/pack.bin.mz", newContent);
      AddLine(std::to_string(newContent.size()) + " " + std::to_string(newContent.size()) + " " +
              std::to_string(DEFAULT_STAMP) + " 0 pack.bin h=" + HexOf(newContent) +
              " d=" + prefix + ":" + std::to_string(delta.size()));
      InstallLocal("pack.bin", oldContent, DEFAULT_STAMP - 1);
      bytes = delta.size();
      break;
    }
  }
  for (const auto& [name, content] : files) {
    Publish(name, content, true);
    bytes += content.size();
    ++fileRequests;
    // The first file is left out because the worker, held at its label, fetches that one itself.
    if (name != files.front().first) aheadObjects.push_back("/" + name + ".mz");
  }
  if (GetParam().kind == Kind::AHEAD_IN_MEMORY || GetParam().kind == Kind::AHEAD_TO_TEMP) {
    holding.hold = files.front().first;
    holding.until = [&] {
      for (const std::string& object : aheadObjects) {
        if (server.RequestCount(object) == 0) return false;
      }
      return true;
    };
  }
  WriteManifest();
  InstallLoginStub();
  const auto start = timer.now;

  RunPatchWorker(context);
  WaitForLoginArgs();

  for (const auto& [name, content] : files) EXPECT_TRUE(ReadFile(name) == content) << name;
  // Kinds without a condition to wait for must leave `held` false; the two ahead kinds must have
  // met theirs before the deadline.
  EXPECT_EQ(holding.held, holding.until != nullptr);
  EXPECT_EQ(FileRequests(), fileRequests) << "each file once, a delta's file never";
  const double capped = static_cast<double>(bytes) / RATE;
  // Needed for the lower bound below to mean anything: with capped near 0.01 s, a run that never
  // waited would pass it. 0.1 s is 500 bytes at this rate, which matters for the delta, whose size
  // is not fixed here.
  ASSERT_GT(capped, 0.1) << "too few bytes to tell a cap from none";
  EXPECT_LE(Seconds(timer.now - start), capped);
  EXPECT_GE(Seconds(timer.now - start), capped - 0.01);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RateCapPerKind,
                         ::testing::Values(CapCase{"WholeFilesThroughTheWorker", Kind::WORKER},
                                           CapCase{"AheadInMemory", Kind::AHEAD_IN_MEMORY},
                                           CapCase{"AheadToTemp", Kind::AHEAD_TO_TEMP},
                                           CapCase{"Delta", Kind::DELTA}),
                         RowName<&CapCase::label>());

}  // namespace
