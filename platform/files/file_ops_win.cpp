/*
 * Does file and folder operations through the Windows API, with paths first turned into wide
 * strings by NativePath; most operations stop when that gives an empty one. System errors are
 * translated into errno, so callers can look for the reason in the same place as on POSIX. Queries
 * and time changes open a short-lived handle that shares everything, so they do not get in the way
 * of other users of the file. Removal and replacement get a second try after a read-only attribute
 * is lifted.
 */
#include "platform/files/file_ops.h"

#include <windows.h>

#include <cerrno>
#include <vector>

#include "platform/files/native_path.h"

namespace {

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file.Native()); }

// Splits the 64-bit time into two 32-bit halves: 0x0000000100000002 gives high 1 and low 2.
// FromFiletime puts them together again.
FILETIME ToFiletime(FileTime time) {
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(time);
  ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return ft;
}

FileTime FromFiletime(const FILETIME& ft) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return static_cast<FileTime>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// Fails with errno set when the path has no native form.
bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return false;
  if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

// Must wrap the system call directly: another call in between could replace the last error that is
// read here.
bool Succeeded(BOOL done) {
  if (!done) SetErrnoFromLastError();
  return done != 0;
}

}  // namespace

std::optional<LocalFileInfo> GetFileInfo(const std::string& path) {
  // Links followed: the times and the size are those of the file the link names.
  const FileHandle file = FileHandle::FromNative(reinterpret_cast<intptr_t>(
      CreateFileW(NativePath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!file.Valid()) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  const bool known = GetFileInformationByHandle(Native(file), &data) != 0;
  // The handle is closed before the result is looked at, so neither way out leaks it.
  CloseHandle(Native(file));
  if (!known) return std::nullopt;
  LocalFileInfo info;
  info.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  info.lastWrite = FromFiletime(data.ftLastWriteTime);
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return info;
}

bool PathExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The attributes are those of the entry itself, so a link whose target is gone still counts;
  // Exists opens the target and says no.
  return Attributes(path, data);
}

bool CreateFolder(const std::string& path) { return CreateFolder(path, 0777); }

bool SetFileTimes(FileHandle file, FileTime time) {
  const FILETIME ft = ToFiletime(time);
  // The null pointer leaves the creation time as it is.
  return Succeeded(SetFileTime(Native(file), nullptr, &ft, &ft));
}

bool SetFileTimes(const std::string& path, FileTime time) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return false;
  // Asks only for the right to change attributes, so no access to the contents is needed. Without
  // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
  const HANDLE handle = CreateFileW(native.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return false;
  }
  const bool set = SetFileTimes(FileHandle::FromNative(reinterpret_cast<intptr_t>(handle)), time);
  CloseHandle(handle);
  return set;
}

bool Exists(const std::string& path) { return GetFileInfo(path).has_value(); }

bool MayWriteInto(const std::string& path) {
  // Access rights are not asked of the system's lists: a file made and removed at once says it.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Only an existing folder is probed; a plain file or a missing path answers no at once.
  if (!Attributes(path, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // The process id keeps two processes that probe the same folder at once from choosing the same
  // name.
  const std::wstring probe =
      NativePath(path + "/.patch-write-probe-" + std::to_string(GetCurrentProcessId()));
  // CREATE_NEW never touches a file already there, and FILE_FLAG_DELETE_ON_CLOSE lets the system
  // remove the probe at CloseHandle, or when the process ends early.
  const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return false;
  }
  CloseHandle(handle);
  return true;
}

bool CreateFolder(const std::string& path, FilePermissions) {
  const std::wstring native = NativePath(path);
  return !native.empty() && Succeeded(CreateDirectoryW(native.c_str(), nullptr));
}

bool RemoveFile(const std::string& path) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return false;
  if (DeleteFileW(native.c_str())) return true;
  // Kept now, because the attribute query below may overwrite the last error.
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(native.c_str());
  // A read-only file is removed as elsewhere, where only the folder's permissions count.
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(native.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (DeleteFileW(native.c_str())) return true;
    const DWORD again = GetLastError();
    // The second try failed too: the read-only attribute goes back on, so a failed removal leaves
    // the file as it was. The error was saved first because this call may replace it.
    SetFileAttributesW(native.c_str(), attributes);
    SetLastError(again);
  } else {
    SetLastError(error);
  }
  SetErrnoFromLastError();
  return false;
}

bool RemoveEmptyFolder(const std::string& path) {
  const std::wstring native = NativePath(path);
  return !native.empty() && Succeeded(RemoveDirectoryW(native.c_str()));
}

// Tries the plain move first and touches the target's attributes only after a refusal, so the
// usual case costs one call.
bool RenamePath(const std::string& from, const std::string& to) {
  const std::wstring source = NativePath(from);
  const std::wstring target = NativePath(to);
  if (source.empty() || target.empty()) return false;
  // Replacing a file somebody holds open is refused here (a sharing error), whatever the holder
  // allowed: the caller finds the target as it was.
  const DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), how)) return true;
  const DWORD error = GetLastError();
  // Both bits are compared below so that a folder does not qualify: a read-only file leaves only
  // the read-only bit, a read-only folder leaves two and is not changed.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // A read-only target is replaced as elsewhere, where only the folder's permissions count.
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
          FILE_ATTRIBUTE_READONLY &&
      SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (MoveFileExW(source.c_str(), target.c_str(), how)) return true;
    const DWORD again = GetLastError();
    // The target is still the old file, so it gets its read-only attribute back.
    SetFileAttributesW(target.c_str(), attributes);
    SetLastError(again);
  } else {
    SetLastError(error);
  }
  SetErrnoFromLastError();
  return false;
}

bool LinkFile(const std::string& from, const std::string& to) {
  const std::wstring source = NativePath(from);
  const std::wstring target = NativePath(to);
  // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
  // function's order.
  return !source.empty() && !target.empty() &&
         Succeeded(CreateHardLinkW(target.c_str(), source.c_str(), nullptr));
}

bool SetPermissions(const std::string& path, FilePermissions permissions) {
  // Only the owner's write bit has a meaning here: the read-only attribute.
  const std::wstring native = NativePath(path);
  if (native.empty()) return false;
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetErrnoFromLastError();
    return false;
  }
  // The other attributes, such as hidden, are carried over. For example 0644 has the 0200 bit and
  // clears read-only, while 0444 lacks it and sets read-only.
  const DWORD wanted = (permissions & OWNER_MAY_WRITE) != 0 ? attributes & ~FILE_ATTRIBUTE_READONLY
                                                            : attributes | FILE_ATTRIBUTE_READONLY;
  // When nothing would change, no write is made and the answer is true.
  return wanted == attributes || Succeeded(SetFileAttributesW(native.c_str(), wanted));
}

std::optional<std::string> ResolvePath(const std::string& path) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return std::nullopt;
  const HANDLE handle = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  // When the path fits, the result is its length without the terminator; when it does not, it is
  // the size needed with the terminator. A length of at least the buffer's size therefore means
  // too small, and 0 means failure.
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  // Checked again because the path can grow between the two calls, for instance when a parent
  // folder is renamed.
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  std::wstring resolved(buffer.data(), length);
  // The prefix is the system's way of naming it, not the path's.
  if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // The longer prefix is tested first, since the shorter one matches it too. Dropping 8
    // characters turns \\?\UNC\server\share into \\server\share; dropping 4 turns \\?\C:\data into
    // C:\data.
    resolved = L"\\\\" + resolved.substr(8);
  } else if (resolved.rfind(L"\\\\?\\", 0) == 0) {
    resolved = resolved.substr(4);
  }
  return Utf8FromWide(resolved);
}
