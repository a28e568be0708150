#include "platform/process/clock.h"

#include <chrono>
#include <thread>

namespace {

class RealClock final : public Clock {
 public:
  uint32_t TickCount() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

void WaitTicks(Clock& clock, uint32_t ms) {
  const uint32_t start = clock.TickCount();
  for (;;) {
    // From 0xFFFFFFF0 to 0x10 this gives 0x20, 32 ms.
    const uint32_t elapsed = clock.TickCount() - start;
    if (elapsed >= ms) return;
    // Sleep is only approximate, so the loop measures again.
    clock.Sleep(ms - elapsed);
  }
}
