#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/inet/line_reader.h"

// A body already received whole, read line by line exactly as the request it came from would
// have been read (so that the entries of a verified manifest behave as the streamed ones did).
class MemoryLines {
 public:
  explicit MemoryLines(std::string data) : data_(std::move(data)) {}
  char* ReadString(char* buffer, unsigned n) { return ReadBodyLine(*this, buffer, n); }
  const std::string& Data() const { return data_; }
  size_t Position() const { return pos_; }

  // What ReadBodyLine asks of a body.
  bool WaitForBody() const { return pos_ < data_.size(); }
  const char* Buffered() const { return data_.data() + pos_; }
  size_t BufferedSize() const { return data_.size() - pos_; }
  void Consume(size_t k) { pos_ += k; }

 private:
  std::string data_;
  size_t pos_ = 0;
};
