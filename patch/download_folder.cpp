#include "patch/download_folder.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "patch/resume_record.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/text/ascii_case.h"

namespace {

// Whether `name` ends in "." and `digits` lower-case hex digits, with something before them.
bool EndsInHexTag(std::string_view name, size_t digits) {
  if (name.size() < digits + 2) return false;
  const std::string_view tag = name.substr(name.size() - digits);
  if (name[name.size() - digits - 1] != '.') return false;
  for (const char c : tag) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool IsInDownloadFolder(const std::string& path) {
  const std::string_view folder = DOWNLOAD_FOLDER;
  // In any case: on a Windows folder "temp/" is the same folder.
  return path.size() > folder.size() &&
         EqualIgnoringAsciiCase(std::string_view(path).substr(0, folder.size()), folder) &&
         path.find('/', folder.size()) == std::string::npos;
}

bool DownloadFolderIsLink() {
  std::string folder = DOWNLOAD_FOLDER;
  folder.pop_back();
  const std::optional<FileStatus> status = StatusOf(folder, Links::DO_NOT_FOLLOW);
  return status && status->kind == FileKind::LINK;
}

FileHandle CreateDownloadFile(const std::string& path) {
  // Removing a name never touches the file a link points to; a second name of a file elsewhere
  // goes, and that file keeps its own.
  RemoveFile(path);
  return OpenFileWithoutLinks(path, OpenMode::WRITE_NEW);
}

FileHandle ReopenDownloadFile(const std::string& path) {
  FileDescriptor file(OpenFileWithoutLinks(path, OpenMode::WRITE_NO_LINK));
  if (!file.Valid()) return FileHandle();
  const std::optional<FileStatus> status = StatusOf(file.Get());
  if (!status || status->kind != FileKind::PLAIN || status->names != 1) {
    errno = EMLINK;
    return FileHandle();
  }
  return file.Release();
}

bool IsDownloadFileName(const std::string& name) {
  std::string_view rest = name;
  if (rest.ends_with(".zd")) {
    rest.remove_suffix(3);
    return EndsInHexTag(rest, 16);
  }
  const std::string_view resume = RESUME_SUFFIX;
  if (rest.ends_with(resume)) rest.remove_suffix(resume.size());
  return EndsInHexTag(rest, 8);
}
