#include "platform/files/file_descriptor.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/files/file_ops.h"
#include "platform/files/native_path.h"

namespace {

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file.Native()); }

// One call moves at most this much: the counts the system takes are 32 bits wide.
constexpr size_t MOST_AT_ONCE = 1u << 30;

}  // namespace

bool FileDescriptor::Close() {
  if (!handle_.Valid()) return true;
  const bool closed = CloseHandle(Native(handle_)) != 0;
  handle_ = FileHandle();
  return closed;
}

bool CloseFile(FileHandle file) { return !file.Valid() || CloseHandle(Native(file)) != 0; }

void CloseInBackground(FileHandle file) {
  if (!file.Valid()) return;
  const HANDLE handle = Native(file);
  try {
    std::thread([handle] { CloseHandle(handle); }).detach();
  } catch (const std::system_error&) {
    CloseHandle(handle);
  }
}

bool RemoveAndClose(const std::string& path, FileHandle file, bool) {
  // Removed while open, the name would stay (pending) until the last close, and a new file of
  // that name could not be made meanwhile.
  CloseFile(file);
  return RemoveFile(path);
}

int64_t ReadBlock(FileHandle file, void* buffer, size_t size) {
  DWORD read = 0;
  if (!ReadFile(Native(file), buffer, static_cast<DWORD>(std::min(size, MOST_AT_ONCE)), &read,
                nullptr)) {
    // The other end of a pipe closed: the end of what it sent.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    SetErrnoFromLastError();
    return -1;
  }
  return read;
}

int64_t ReadAt(FileHandle file, void* buffer, size_t size, uint64_t offset) {
  // A read at an offset moves a synchronous handle's position here: it is put back.
  LARGE_INTEGER position{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(Native(file), zero, &position, FILE_CURRENT)) {
    SetErrnoFromLastError();
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const bool ok = ReadFile(Native(file), buffer, static_cast<DWORD>(std::min(size, MOST_AT_ONCE)),
                           &read, &at) != 0;
  const DWORD error = GetLastError();
  SetFilePointerEx(Native(file), position, nullptr, FILE_BEGIN);
  if (!ok) {
    if (error == ERROR_HANDLE_EOF) return 0;
    SetLastError(error);
    SetErrnoFromLastError();
    return -1;
  }
  return read;
}

bool WriteAll(FileHandle file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(Native(file), bytes, static_cast<DWORD>(std::min(size, MOST_AT_ONCE)), &written,
                   nullptr)) {
      SetErrnoFromLastError();
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}
