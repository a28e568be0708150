#include "platform/files/folder_reader.h"

#include <windows.h>

#include <cerrno>

#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/native_path.h"

struct FolderReader::State {
  std::string path;
  // Held open without leave to rename or remove: the folder stays the one being read, as an
  // open folder does elsewhere.
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // `found` holds an entry not yet handed out
  bool failed = false;
};

FolderReader::FolderReader() : state_(std::make_unique<State>()) {}

FolderReader::~FolderReader() {
  if (state_->search != INVALID_HANDLE_VALUE) FindClose(state_->search);
  if (state_->folder != INVALID_HANDLE_VALUE) CloseHandle(state_->folder);
}

bool FolderReader::Open(const std::string& path) {
  const std::wstring native = NativePath(path);
  if (native.empty()) return false;
  state_->folder =
      CreateFileW(native.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (state_->folder == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return false;
  }
  state_->search = FindFirstFileExW((native + L"\\*").c_str(), FindExInfoBasic, &state_->found,
                                    FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (state_->search == INVALID_HANDLE_VALUE) {
    // An empty folder still has "." and ".."; anything else is a failure.
    SetErrnoFromLastError();
    CloseHandle(state_->folder);
    state_->folder = INVALID_HANDLE_VALUE;
    return false;
  }
  state_->path = path;
  state_->pending = true;
  return true;
}

bool FolderReader::Next(std::string& name) {
  for (;;) {
    if (!state_->pending) {
      if (state_->search == INVALID_HANDLE_VALUE) return false;
      if (!FindNextFileW(state_->search, &state_->found)) {
        state_->failed = GetLastError() != ERROR_NO_MORE_FILES;
        if (state_->failed) SetErrnoFromLastError();
        return false;
      }
    }
    state_->pending = false;
    const std::wstring_view wide = state_->found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    // A name that is not valid UTF-16 cannot be named by this layer's paths: passed over.
    const std::optional<std::string> utf8 = Utf8FromWide(wide);
    if (!utf8) continue;
    name = *utf8;
    return true;
  }
}

bool FolderReader::Failed() const { return state_->failed; }

std::optional<FileStatus> FolderReader::StatusOf(const std::string& name, Links links) const {
  return ::StatusOf(state_->path + "/" + name, links);
}

bool FolderReader::Remove(const std::string& name) const {
  return RemoveFile(state_->path + "/" + name);
}

FileHandle FolderReader::OpenForReading(const std::string& name) const {
  return OpenFile(state_->path + "/" + name, OpenMode::READ);
}
