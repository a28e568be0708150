#include "platform/files/write_refusal.h"

#include <windows.h>

namespace {

// The system's error for a user's disk quota used up; the compiler's headers lack its name.
constexpr DWORD DISK_QUOTA_USED_UP = 1295;

}  // namespace

// The system's own error, finer than errno: a file that another program holds (a sharing
// violation) is no refusal, as trying again once it is let go mends it.
WriteRefusal LastWriteRefusal() {
  switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return WriteRefusal::NO_SPACE;
    case ERROR_WRITE_PROTECT:
      return WriteRefusal::READ_ONLY;
    case ERROR_ACCESS_DENIED:
      return WriteRefusal::NO_PERMISSION;
    case DISK_QUOTA_USED_UP:
      return WriteRefusal::QUOTA;
    default:
      return WriteRefusal::NONE;
  }
}
