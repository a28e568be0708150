/*
 * Builds a FileStatus from Windows handle information, so that callers see kinds, permission bits
 * and times in the shape used on POSIX. A path is opened just long enough to be asked, a handle is
 * asked directly, and a name in a folder is first joined to the folder's path and then looked up
 * as a path. All three end in StatusOfHandle, which leaves closing to its caller.
 */
#include "platform/files/file_status.h"

#include <windows.h>

#include <cerrno>
#include <iterator>

#include "platform/files/native_path.h"

namespace {

ExactTime FromTicks(LONGLONG ticks) { return FileTimeToExactTime(static_cast<FileTime>(ticks)); }

// Permission bits as the rest of the program reads them: the read-only attribute takes away
// the write bits; everything may be run.
FilePermissions PermissionsOf(DWORD attributes) {
  FilePermissions permissions = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0755 : 0644;
  // Clears the write bits of all three classes: 0644 becomes 0444 and 0755 becomes 0555.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) permissions &= ~0222u;
  return permissions;
}

std::optional<FileStatus> StatusOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Asked for as well because the first structure has no change time.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  FileStatus status;
  const DWORD attributes = info.dwFileAttributes;
  // Tested before the folder attribute, because a link to a folder carries both and would
  // otherwise pass for a folder.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status.kind = FileKind::LINK;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Pipes and consoles are not disk files and stay OTHER.
    status.kind = FileKind::FOLDER;
  } else if (GetFileType(handle) == FILE_TYPE_DISK) {
    status.kind = FileKind::PLAIN;
  }
  // The size comes in two halves: high 1 and low 5 make 4294967301 bytes.
  status.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  status.permissions = PermissionsOf(attributes);
  status.lastWrite = FromTicks(basic.LastWriteTime.QuadPart);
  status.lastChange = FromTicks(basic.ChangeTime.QuadPart);
  status.device = info.dwVolumeSerialNumber;
  return status;
}

}  // namespace

std::optional<FileStatus> StatusOf(const std::string& path, Links links) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return std::nullopt;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  // Opens the link itself; without this flag the system goes on to its target.
  if (links == Links::DO_NOT_FOLLOW) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE handle = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  std::optional<FileStatus> status = StatusOfHandle(handle);
  CloseHandle(handle);
  return status;
}

std::optional<FileStatus> StatusOf(FileHandle file) {
  return StatusOfHandle(reinterpret_cast<HANDLE>(file.Native()));
}

std::optional<FileStatus> StatusInFolder(FileHandle folder, const std::string& name, Links links) {
  // No call looks up a name relative to an open folder here: the folder's own path does.
  const HANDLE handle = reinterpret_cast<HANDLE>(folder.Native());
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(handle, path, static_cast<DWORD>(std::size(path)),
                                                 FILE_NAME_NORMALIZED);
  // A length of 0 means failure, and one that reaches the buffer's size means the path did not
  // fit, so the buffer holds nothing usable.
  if (length == 0 || length >= std::size(path)) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  const std::optional<std::string> folderPath = Utf8FromWide(std::wstring_view(path, length));
  if (!folderPath) return std::nullopt;
  return StatusOf(*folderPath + "\\" + name, links);
}
