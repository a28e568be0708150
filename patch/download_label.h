#pragma once

#include <atomic>
#include <cstdint>

#include "patch/body_reader.h"
#include "platform/inet/internet.h"
#include "progress/progress_view.h"
#include "progress/transfer_tally.h"

// Closes and releases a request on every way out.
struct RequestCloser {
  void operator()(CHttpFile* file) const {
    file->Close();
    delete file;
  }
};

// Shows the file label of a download: its name, then the percentage of `received` bytes, each
// time the percentage changed since the last one shown. `view` is loaded for each label, since
// the dialog may withdraw while a download runs. Every count also goes to `tally` (when given),
// which the line of bytes and time left reads.
class PercentLabel : public BodyObserver {
 public:
  PercentLabel(const std::atomic<ProgressView*>& view, const char* name, int64_t size,
               TransferTally* tally = nullptr)
      : view_(view), name_(name), size_(size), tally_(tally) {}
  void Show(uint64_t received);
  void Received(uint64_t total) override { Show(total); }

 private:
  const std::atomic<ProgressView*>& view_;
  const char* name_;
  int64_t size_;
  TransferTally* tally_;
  long long shown_ = 0;
};
