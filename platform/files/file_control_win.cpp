#include "platform/files/file_control.h"

#include <windows.h>

#include "platform/files/native_path.h"

namespace {

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file.Native()); }

bool Succeeded(BOOL done) {
  if (!done) SetErrnoFromLastError();
  return done != 0;
}

}  // namespace

bool FlushFile(FileHandle file) {
  if (FlushFileBuffers(Native(file))) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return Succeeded(FALSE);
  // Only a handle that may write can flush here; a file opened for reading (to be renamed once
  // durable, say) is flushed through a second handle of its own.
  const HANDLE writer = ReOpenFile(Native(file), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writer == INVALID_HANDLE_VALUE) return Succeeded(FALSE);
  const bool flushed = Succeeded(FlushFileBuffers(writer));
  CloseHandle(writer);
  return flushed;
}

bool SetPermissions(FileHandle file, FilePermissions permissions) {
  FILE_BASIC_INFO basic{};
  if (!Succeeded(GetFileInformationByHandleEx(Native(file), FileBasicInfo, &basic, sizeof basic))) {
    return false;
  }
  // Only the owner's write bit has a meaning here: the read-only attribute. Zero times are
  // left as they are.
  const DWORD old = basic.FileAttributes;
  basic.FileAttributes = (permissions & OWNER_MAY_WRITE) != 0 ? old & ~FILE_ATTRIBUTE_READONLY
                                                              : old | FILE_ATTRIBUTE_READONLY;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (basic.FileAttributes == old) return true;
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  return Succeeded(SetFileInformationByHandle(Native(file), FileBasicInfo, &basic, sizeof basic));
}

void Preallocate(FileHandle file, uint64_t size) {
  // Reserves the blocks without changing the file's length.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  SetFileInformationByHandle(Native(file), FileAllocationInfo, &allocation, sizeof allocation);
}

bool ReserveAndResize(FileHandle file, uint64_t size) {
  // Setting the end takes the blocks there; the position is put back.
  LARGE_INTEGER position{};
  const LARGE_INTEGER zero{};
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!Succeeded(SetFilePointerEx(Native(file), zero, &position, FILE_CURRENT))) return false;
  const bool resized = Succeeded(SetFilePointerEx(Native(file), end, nullptr, FILE_BEGIN)) &&
                       Succeeded(SetEndOfFile(Native(file)));
  SetFilePointerEx(Native(file), position, nullptr, FILE_BEGIN);
  return resized;
}

void AdviseSequentialRead(FileHandle) {
  // Only a flag given when the file is opened says so here; the system's read-ahead finds out.
}

bool SeekTo(FileHandle file, uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return Succeeded(SetFilePointerEx(Native(file), to, nullptr, FILE_BEGIN));
}
