#include "platform/files/write_refusal.h"

#include <windows.h>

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
    case ERROR_DISK_QUOTA_EXCEEDED:
      return WriteRefusal::QUOTA;
    default:
      return WriteRefusal::NONE;
  }
}
