#include "platform/process/single_copy.h"

// A running copy is found by its window's title there (platform/ui/top_level_window.h): every
// window can be searched, and no lock is needed.

struct SingleCopyLock::Server {};

SingleCopyLock::~SingleCopyLock() = default;

SingleCopyLock::Outcome SingleCopyLock::Claim(const std::string&, const std::string&,
                                              std::unique_ptr<SingleCopyLock>*) {
  return Outcome::UNAVAILABLE;
}

void SingleCopyLock::Serve(std::function<void()>) {}

std::string SingleCopyLock::PrivateRuntimeFolder() { return std::string(); }
