#pragma once

#include <cstdint>

#include "app/patch_context.h"

// Closes and releases a request on every way out.
struct RequestCloser {
  void operator()(CHttpFile* file) const {
    file->Close();
    delete file;
  }
};

// Shows the file label of a download: its name, then the percentage of `received` bytes, each
// time the percentage changed since the last one shown.
class PercentLabel {
 public:
  PercentLabel(CPatchContext& context, const char* name, int64_t size)
      : context_(context), name_(name), size_(size) {}
  void Show(uint64_t received);

 private:
  CPatchContext& context_;
  const char* name_;
  int64_t size_;
  long long shown_ = 0;
};
