#pragma once

#include <cstdint>

// The millisecond tick count and sleeping, behind an interface so that tests can run long
// waits in no time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed moment; wraps around after about 49.7 days.
  virtual uint32_t TickCount() = 0;
  // Blocks the calling thread for about `ms` milliseconds without using the processor.
  virtual void Sleep(uint32_t ms) = 0;
};

// The real clock.
Clock& SystemClock();

// Waits until `ms` milliseconds have passed on `clock`'s tick count, measured as an unsigned
// difference from the start, so a wrap of the counter does not matter.
void WaitTicks(Clock& clock, uint32_t ms);
