#include "patch/leftover_files.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "patch/download_folder.h"
#include "platform/files/folder_reader.h"
#include "platform/process/process_alive.h"

namespace {

constexpr const char* PART_MARK = ".part-";

// The writer's process number of a partial file's name; nullopt for any other name.
std::optional<ProcessId> PartialFileWriter(const char* name) {
  if (name[0] != '.') return std::nullopt;
  const char* mark = nullptr;
  for (const char* p = std::strstr(name + 1, PART_MARK); p != nullptr;
       p = std::strstr(p + 1, PART_MARK)) {
    mark = p;
  }
  if (mark == nullptr || mark == name + 1) return std::nullopt;
  const char* digits = mark + std::strlen(PART_MARK);
  char* end = nullptr;
  const long pid = std::strtol(digits, &end, 10);
  if (end == digits || *end != '-' || pid <= 0) return std::nullopt;
  const char* number = end + 1;
  if (*number == '\0') return std::nullopt;
  for (const char* p = number; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
  }
  for (const char* p = digits; p != end; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
  }
  return static_cast<ProcessId>(pid);
}

// Calls `visit(name, status)` for every plain file of `folder`, symbolic links not followed (and,
// with Links::DO_NOT_FOLLOW, nothing at all when `folder` itself is one); removes it by its name
// when `visit` says so.
template <typename Visit>
void ForEachPlainFile(const std::string& folder, Links folderLink, Visit visit) {
  const std::string path = folder.empty() ? "." : folder;
  FolderReader dir;
  if (!dir.Open(path, folderLink)) return;
  std::string name;
  while (dir.Next(name)) {
    const std::optional<FileStatus> status = dir.StatusOf(name, Links::DO_NOT_FOLLOW);
    if (!status || status->kind != FileKind::PLAIN) continue;
    if (visit(name.c_str(), *status)) dir.Remove(name);
  }
}

}  // namespace

std::string PartialFileName(const std::string& folder, const std::string& file, ProcessId pid,
                            unsigned number) {
  return folder + "." + file + PART_MARK + std::to_string(pid) + "-" + std::to_string(number);
}

void RemoveDeadPartialFiles(const std::string& folder) {
  // A game folder the player linked elsewhere is followed: the names are the client's own.
  ForEachPlainFile(folder, Links::FOLLOW, [](const char* name, const FileStatus& status) {
    const std::optional<ProcessId> writer = PartialFileWriter(name);
    // The change time, not the write time: the write time is the manifest's by then.
    return writer && !MayHaveWritten(*writer, status.lastChange);
  });
}

void RemoveDownloadsWrittenBefore(const std::string& folder, const ExactTime& before) {
  ForEachPlainFile(folder, Links::DO_NOT_FOLLOW,
                   [&before](const char* name, const FileStatus& status) {
                     return IsDownloadFileName(name) && status.lastWrite < before;
                   });
}
