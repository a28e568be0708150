#pragma once

#include <cstdint>
#include <string>

#include "platform/process/clock.h"
#include "progress/progress_view.h"

// What the engine needs to run without a window, for the programs that run it headless (the
// benchmarks and the fault campaign).

// A progress view that shows nothing and never asks the worker to stop.
class NoOpView : public ProgressView {
 public:
  void SetFileLabel(const std::string&) override {}
  bool ContinueModal() override { return true; }
  void ResizeProgressBar(double) override {}
  void PostCloseRequest() override {}
};

// The real clock, run faster by a whole factor.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(uint32_t scale) : scale_(scale) {}
  uint32_t TickCount() override { return SystemClock().TickCount() * scale_; }
  void Sleep(uint32_t ms) override { SystemClock().Sleep((ms + scale_ - 1) / scale_); }

 private:
  uint32_t scale_;
};
