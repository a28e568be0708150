#include "platform/files/file_open.h"

#include <windows.h>

#include <cerrno>
#include <random>

#include "platform/files/native_path.h"

namespace {

struct Disposition {
  DWORD access;
  DWORD creation;
};

Disposition For(OpenMode mode) {
  switch (mode) {
    case OpenMode::READ:
    case OpenMode::READ_NO_LINK:
      return {GENERIC_READ, OPEN_EXISTING};
    case OpenMode::WRITE:
      return {GENERIC_WRITE, OPEN_ALWAYS};
    case OpenMode::WRITE_EMPTIED:
      return {GENERIC_WRITE, CREATE_ALWAYS};
    case OpenMode::WRITE_NEW:
      return {GENERIC_WRITE, CREATE_NEW};
    case OpenMode::READ_WRITE_NEW:
      return {GENERIC_READ | GENERIC_WRITE, CREATE_NEW};
  }
  return {GENERIC_READ, OPEN_EXISTING};
}

}  // namespace

FileHandle OpenFile(const std::string& path, OpenMode mode, FilePermissions permissions) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return FileHandle();
  const Disposition how = For(mode);
  // Others may read, write, rename and delete: a file this process holds open (a partial file
  // being put in place) can then be renamed by it. The handle is not inherited (no security
  // attributes), and folders open for reading as they do elsewhere.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  if ((permissions & OWNER_MAY_WRITE) == 0) flags |= FILE_ATTRIBUTE_READONLY;
  if (mode == OpenMode::READ_NO_LINK) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Its status can be asked whatever it was opened for, as elsewhere.
  const HANDLE handle = CreateFileW(native.c_str(), how.access | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    how.creation, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return FileHandle();
  }
  if (mode == OpenMode::READ_NO_LINK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(handle);
      errno = ELOOP;
      return FileHandle();
    }
  }
  return FileHandle::FromNative(reinterpret_cast<intptr_t>(handle));
}

FileHandle CreateUniqueFile(std::string& path) {
  static constexpr char LETTERS[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t MARKS = 6;
  if (path.size() < MARKS || path.compare(path.size() - MARKS, MARKS, "XXXXXX") != 0) {
    errno = EINVAL;
    return FileHandle();
  }
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = path.size() - MARKS; i < path.size(); ++i) path[i] = LETTERS[pick(random)];
    const FileHandle file = OpenFile(path, OpenMode::READ_WRITE_NEW, 0600);
    if (file.Valid() || errno != EEXIST) return file;
  }
  return FileHandle();
}

// Nothing may hold a file open that a rename replaces here: the rename would be refused.
FileHandle HoldForReplacement(const std::string&) { return FileHandle(); }
