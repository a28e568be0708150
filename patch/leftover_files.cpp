/*
 * Names the partial files that installs write and sweeps out those left behind. PartialFileName
 * builds a name carrying the writer's process number, and PartialFileWriter reads that number
 * back, so the two must change together. Both removal functions pass a test to ForEachPlainFile,
 * which deletes each regular file the test picks.
 */
#include "patch/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/process/process_alive.h"

namespace {

constexpr const char* PART_MARK = ".part-";

// The writer's process number of a partial file's name; nullopt for any other name.
std::optional<pid_t> PartialFileWriter(const char* name) {
  if (name[0] != '.') return std::nullopt;
  const char* mark = nullptr;
  // The last mark counts, since the file's own name may contain one: ".a.part-1-2.part-77-3" gives
  // 77.
  for (const char* p = std::strstr(name + 1, PART_MARK); p != nullptr; p = std::strstr(p + 1, PART_MARK)) {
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
  // strtol also takes leading spaces and a plus sign, which PartialFileName never writes; such a
  // name is not treated as a partial file.
  for (const char* p = digits; p != end; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

// Calls `visit(name, status)` for every plain file of `folder`, symbolic links not followed.
template <typename Visit>
void ForEachPlainFile(const std::string& folder, Visit visit) {
  // opendir fails on an empty path, so the working folder needs its dot.
  const std::string path = folder.empty() ? "." : folder;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // A failed removal is ignored, and the sweep goes on with the next file.
    if (visit(entry->d_name, st)) unlinkat(dirFd, entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

std::string PartialFileName(const std::string& folder, const std::string& file, pid_t pid,
                            unsigned number) {
  // No slash is added, so a folder that is not empty must end in one: "data/", "a.txt", 812 and 3
  // give "data/.a.txt.part-812-3".
  return folder + "." + file + PART_MARK + std::to_string(pid) + "-" + std::to_string(number);
}

void RemoveDeadPartialFiles(const std::string& folder) {
  ForEachPlainFile(folder, [](const char* name, const struct stat& st) {
    const std::optional<pid_t> writer = PartialFileWriter(name);
    // The change time, not the write time: the write time is the manifest's by then.
    return writer && !MayHaveWritten(*writer, st.st_ctim);
  });
}

void RemoveFilesWrittenBefore(const std::string& folder, const timespec& before) {
  ForEachPlainFile(folder, [&before](const char*, const struct stat& st) {
    // Strictly earlier: against 100 s and 500 ns, a file of 100 s and 499 ns goes, one of exactly
    // that time stays.
    return st.st_mtim.tv_sec < before.tv_sec ||
           (st.st_mtim.tv_sec == before.tv_sec && st.st_mtim.tv_nsec < before.tv_nsec);
  });
}
