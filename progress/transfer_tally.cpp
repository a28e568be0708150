/*
 * Keeps a running total of planned and finished bytes and derives progress, rate and time left
 * from them. An entry's bytes stay provisional between BeginEntry and EndEntry or DropEntry, which
 * either book them or take them out again. One mutex guards the whole state, and each call to
 * Figures also stores the sample that later rates are measured from.
 */
#include "progress/transfer_tally.h"

namespace {

// The rate is what came over this span: long enough to smooth out the pause of an install,
// short enough to follow a change of line or of the cap.
constexpr uint32_t RATE_SPAN_MS = 5000;
// Below this span no rate is given, which also keeps the division in Figures away from a zero
// span.
constexpr uint32_t MIN_SPAN_MS = 1000;

}  // namespace

void TransferTally::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = 0;
  complete_ = false;
  finished_ = 0;
  inEntry_ = false;
  planned_ = base_ = received_ = 0;
  samples_.clear();
}

void TransferTally::RestartPlan() {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = finished_;
  complete_ = false;
}

void TransferTally::Plan(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ += bytes;
}

void TransferTally::PlanComplete() {
  std::lock_guard<std::mutex> lock(mutex_);
  complete_ = true;
}

void TransferTally::BeginEntry(uint64_t planned, uint64_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A complete plan already contains this entry, so adding it again would count it twice.
  if (!complete_) total_ += planned;
  inEntry_ = true;
  planned_ = planned;
  base_ = base;
  received_ = base;
}

void TransferTally::Received(uint64_t received) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count is absolute, so a retry replaces the earlier figure instead of adding to it.
  if (inEntry_) received_ = received;
}

// The caller holds mutex_; locking it here again would deadlock. With a base of 300 and 500
// received the entry counts 200, and a count below the base gives 0 instead of wrapping.
uint64_t TransferTally::CurrentLocked() const {
  if (!inEntry_ || received_ < base_) return 0;
  return received_ - base_;
}

void TransferTally::EndEntry() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inEntry_) return;
  const uint64_t actual = CurrentLocked();
  // The planned cost gives way to the real one: a total of 1000 with 400 planned and 150 received
  // becomes 750.
  total_ = total_ - planned_ + actual;
  finished_ += actual;
  inEntry_ = false;
}

void TransferTally::DropEntry() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inEntry_) return;
  total_ -= planned_;
  inEntry_ = false;
}

TransferFigures TransferTally::Figures(uint32_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  TransferFigures figures;
  figures.done = finished_ + CurrentLocked();
  // Never less than done, so that the subtraction in SecondsLeft cannot wrap.
  figures.total = total_ < figures.done ? figures.done : total_;
  figures.totalKnown = complete_;
  // Ticks are compared as unsigned differences: the counter may wrap.
  while (!samples_.empty() && nowMs - samples_.front().first > RATE_SPAN_MS) samples_.pop_front();
  if (samples_.empty() || samples_.back().first != nowMs)
    samples_.emplace_back(nowMs, figures.done);
  const auto& [oldTick, oldDone] = samples_.front();
  const uint32_t span = nowMs - oldTick;
  // DropEntry can make done fall below an older sample; the rate then stays 0. Otherwise 3000000
  // bytes over 3000 ms give 1000000 a second.
  if (span >= MIN_SPAN_MS && figures.done >= oldDone) {
    figures.bytesPerSecond = (figures.done - oldDone) * 1000 / span;
  }
  return figures;
}

int64_t SecondsLeft(const TransferFigures& figures) {
  if (!figures.totalKnown || figures.bytesPerSecond == 0) return -1;
  const uint64_t left = figures.total - figures.done;
  // Rounds up, so that 10 bytes at 4 a second take 3 seconds and unfinished work never shows 0.
  return static_cast<int64_t>((left + figures.bytesPerSecond - 1) / figures.bytesPerSecond);
}
