#pragma once

#include <cstdint>

// An open file or folder as the system names it. It holds the system's own value without saying
// what it is, so that callers outside the platform layer never depend on it.
class FileHandle {
 public:
  constexpr FileHandle() = default;
  static constexpr FileHandle FromNative(intptr_t value) {
    FileHandle handle;
    handle.value_ = value;
    return handle;
  }
  constexpr intptr_t Native() const { return value_; }
  constexpr bool Valid() const { return value_ >= 0; }
  friend constexpr bool operator==(FileHandle a, FileHandle b) { return a.value_ == b.value_; }
  friend constexpr bool operator!=(FileHandle a, FileHandle b) { return a.value_ != b.value_; }

 private:
  intptr_t value_ = -1;
};

// Permission bits as this platform's files carry them (owner, group, others: 0644, 0755).
using FilePermissions = uint32_t;
constexpr FilePermissions OWNER_MAY_WRITE = 0200;
