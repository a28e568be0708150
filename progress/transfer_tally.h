#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

// What the progress dialog's line of bytes, rate and time left shows.
struct TransferFigures {
  // Bytes of the run's downloads that have come (the entry in hand up to now).
  uint64_t done = 0;
  // Bytes the run transfers in all; a figure for every entry only when `totalKnown`.
  uint64_t total = 0;
  bool totalKnown = false;
  // Over the last few seconds; 0 until two moments a second apart were seen.
  uint64_t bytesPerSecond = 0;
};

// Counts the bytes of a run against what it has to transfer. The per-entry step reports what
// each entry will cost (the rest of a download left in Temp/, the whole compressed file, or the
// delta that replaced it) and what arrives for it; the downloads ahead are counted when the step
// takes their bodies, as the file label is, so that retries, a delta that fell through and a
// body fetched ahead all count once. Worker and dialog call it from their own threads.
class TransferTally {
 public:
  // Forgets everything: a run starts.
  void Reset();
  // A plan of the whole run starts again (a manifest opened again): what is done stays done.
  void RestartPlan();
  // An entry ahead that the run will download, `bytes` of it; PlanComplete once the plan covers
  // every entry (a manifest fetched whole), after which BeginEntry adds nothing to the total.
  void Plan(uint64_t bytes);
  void PlanComplete();
  // The step starts on an entry it will download: `planned` bytes as Plan would count them,
  // `base` of its file already in Temp/ (the offset a continued download starts from).
  void BeginEntry(uint64_t planned, uint64_t base);
  // A download of the entry in hand has `received` bytes, counted from its start as the label
  // counts them (a continued download's offset included). A delta reports its own bytes.
  void Received(uint64_t received);
  // The entry is in place: what came for it is done, and the total takes what it really cost
  // in place of the plan (a delta is smaller; an entry found to differ only now was not planned).
  void EndEntry();
  // The run gave up on the entry in hand: its bytes are no longer part of the run.
  void DropEntry();

  // The figures at `nowMs` (Clock::TickCount), which also feeds the rate.
  TransferFigures Figures(uint32_t nowMs);

 private:
  uint64_t CurrentLocked() const;

  mutable std::mutex mutex_;
  uint64_t total_ = 0;
  bool complete_ = false;
  uint64_t finished_ = 0;
  bool inEntry_ = false;
  uint64_t planned_ = 0;
  uint64_t base_ = 0;
  uint64_t received_ = 0;
  // (tick, done) of the last few seconds, oldest first.
  std::deque<std::pair<uint32_t, uint64_t>> samples_;
};

// Seconds left at `figures`' rate; -1 when there is no total or no rate yet.
int64_t SecondsLeft(const TransferFigures& figures);
