#include "platform/files/write_refusal.h"

#include <cerrno>

WriteRefusal LastWriteRefusal() {
  switch (errno) {
    case ENOSPC:
      return WriteRefusal::NO_SPACE;
    case EROFS:
      return WriteRefusal::READ_ONLY;
    case EACCES:
    case EPERM:
      return WriteRefusal::NO_PERMISSION;
    case EDQUOT:
      return WriteRefusal::QUOTA;
    default:
      return WriteRefusal::NONE;
  }
}
