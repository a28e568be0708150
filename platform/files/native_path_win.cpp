/*
 * Converts text between UTF-8 and UTF-16, turns paths into the form the wide Windows calls take,
 * and translates system errors to errno. NativePath decodes, flips the slashes, expands to a full
 * path and adds the prefix; when the expansion fails it returns the path without it, leaving the
 * error to the call that uses it.
 */
#include "platform/files/native_path.h"

#include <windows.h>

#include <cerrno>
#include <vector>

std::optional<std::wstring> WideFromUtf8(std::string_view utf8) {
  // Handled apart because the conversion returns 0 for a length of 0 just as for an error.
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // The first call measures, the second fills; the flag makes invalid bytes fail instead of
  // turning into replacement characters.
  const int wide =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), wide);
  return out;
}

std::optional<std::string> Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr,
                                        0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

namespace {

// Below this many characters every call takes a path as it is; the prefix lifts the limit.
constexpr size_t CLASSIC_LIMIT = MAX_PATH - 12;

// Expects backslashes. "C:name" and "\name" count as relative, since they still depend on the
// current drive or folder.
bool IsAbsolute(const std::wstring& path) {
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') return true;
  return path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
}

}  // namespace

std::wstring NativePath(const std::string& path) {
  std::optional<std::wstring> wide = WideFromUtf8(path);
  if (!wide) {
    errno = EILSEQ;
    return std::wstring();
  }
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  // Already in the system's own form, or a device ("\\.\pipe\..."): as it is.
  if (wide->rfind(L"\\\\?\\", 0) == 0 || wide->rfind(L"\\\\.\\", 0) == 0) return *wide;
  // The limit is the whole path's, the current folder's part of a relative one included. The
  // prefix turns off the system's own clean-up of "." and ".." pieces: done here first.
  const DWORD needed = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return *wide;
  std::vector<wchar_t> full(needed + 1);
  const DWORD length = GetFullPathNameW(wide->c_str(), needed + 1, full.data(), nullptr);
  // Without its terminator a full result is shorter than needed; a larger value can mean that the
  // current folder changed between the calls and the buffer is too small.
  if (length == 0 || length > needed) return *wide;
  // MAX_PATH is 260, so a relative path stays as it is while its full form is below 248
  // characters.
  if (!IsAbsolute(*wide) && length < CLASSIC_LIMIT) return *wide;
  std::wstring whole(full.data(), length);
  // "\\server\share\a" becomes "\\?\UNC\server\share\a"; a drive path just gets the prefix.
  if (whole.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + whole.substr(2);
  return L"\\\\?\\" + whole;
}

// Call it straight after the failure, before another system call replaces the code.
void SetErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    default:
      errno = EIO;
      break;
  }
}
