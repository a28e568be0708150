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

// One file the client cannot be given: its path under the release folder (printable) and why.
struct Refusal {
  std::string path;  // empty when the refusal is of the release as a whole
  std::string why;
  std::string Text() const {
    if (path.empty()) return why;
    std::string text = "refused ";
    text.append(path).append(": ").append(why);
    return text;
  }
};

// The release holds files that the client cannot be given. Each reason names its file. When
// this is thrown, the host folder has not changed.
class ReleaseRefused : public MkpatchError {
 public:
  explicit ReleaseRefused(std::vector<Refusal> refusals)
      : MkpatchError(Join(refusals)), refusals_(std::move(refusals)) {
    for (const auto& refusal : refusals_) reasons_.push_back(refusal.Text());
  }
  const std::vector<std::string>& Reasons() const { return reasons_; }
  const std::vector<Refusal>& Refusals() const { return refusals_; }

 private:
  static std::string Join(const std::vector<Refusal>& refusals) {
    std::string text;
    for (const auto& refusal : refusals) {
      if (!text.empty()) text += '\n';
      text += refusal.Text();
    }
    return text;
  }
  std::vector<Refusal> refusals_;
  std::vector<std::string> reasons_;
};
