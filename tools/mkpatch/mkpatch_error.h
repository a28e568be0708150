#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A build or check that cannot go on because of the machine: a folder missing or unreadable, a
// write that failed, a file that changed while it was read.
class MkpatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The release holds files that the client cannot be given. Each reason names its file. When
// this is thrown, the host folder has not changed.
class ReleaseRefused : public MkpatchError {
 public:
  explicit ReleaseRefused(std::vector<std::string> reasons)
      : MkpatchError(Join(reasons)), reasons_(std::move(reasons)) {}
  const std::vector<std::string>& Reasons() const { return reasons_; }

 private:
  static std::string Join(const std::vector<std::string>& reasons) {
    std::string text;
    for (const auto& reason : reasons) text += (text.empty() ? "" : "\n") + reason;
    return text;
  }
  std::vector<std::string> reasons_;
};
