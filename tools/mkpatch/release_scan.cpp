/*
 * Walks a release folder depth first and turns its regular files into ReleaseFile entries with
 * manifest name, size and time stamp. An entry the client cannot be given is noted as a refusal
 * and the walk goes on, so one run can name many of them; a folder or entry that cannot be
 * examined ends the scan with MkpatchError. Finish comes after the walk: it sorts, looks for names
 * that clash, and then either throws the collected refusals or hands over the list.
 */
#include "tools/mkpatch/release_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "platform/files/file_time.h"
#include "platform/text/gbk.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFull;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

class Scanner {
 public:
  explicit Scanner(std::string root) : root_(std::move(root)) {}

  // The folder stays open while its children are visited, because Visit and AddFile reach them
  // through its descriptor. Each level of nesting therefore holds one descriptor open.
  void Walk(const std::string& relativeFolder) {
    const std::string folder = relativeFolder.empty() ? root_ : root_ + "/" + relativeFolder;
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
      throw MkpatchError("cannot read the folder " + PrintableName(folder) + ": " + std::strerror(errno));
    }
    std::vector<std::string> children;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be zero before the loop and be looked at before any child is visited.
    errno = 0;
    while (dirent* entry = readdir(dir.get())) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") children.push_back(child);
    }
    if (errno != 0) {
      throw MkpatchError("cannot read the folder " + PrintableName(folder) + ": " + std::strerror(errno));
    }
    for (const std::string& child : children) {
      const std::string relative = relativeFolder.empty() ? child : relativeFolder + "/" + child;
      Visit(dirfd(dir.get()), child, relative);
    }
  }

  // Sorting must come first, since CheckDuplicateNames compares neighbours only. Files already
  // refused are not in `files_`, so the name checks do not see them. The list is moved out, so
  // this can be called once.
  std::vector<ReleaseFile> Finish() {
    SortInManifestOrder();
    CheckDuplicateNames();
    CheckHostConflicts();
    if (!refusals_.empty()) throw ReleaseRefused(refusals_);
    return std::move(files_);
  }

 private:
  void Refuse(const std::string& relative, const std::string& why) {
    refusals_.push_back("refused " + PrintableName(relative) + ": " + why);
  }

  void Visit(int dirFd, const std::string& child, const std::string& relative) {
    // `own` describes the entry itself and `st` what it leads to. For anything but a link the two
    // are the same and the second fstatat is skipped.
    struct stat own {};
    if (fstatat(dirFd, child.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
      throw MkpatchError("cannot read " + PrintableName(root_ + "/" + relative) + ": " + std::strerror(errno));
    }
    struct stat st = own;
    if (S_ISLNK(own.st_mode) && fstatat(dirFd, child.c_str(), &st, 0) != 0) {
      Refuse(relative, "it is a link to nothing");
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      // A link to one of its own parent folders would make the walk go round without end.
      if (S_ISLNK(own.st_mode)) {
        Refuse(relative, "it is a link to a folder, which mkpatch does not follow");
        return;
      }
      Walk(relative);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      Refuse(relative, "it is neither a regular file nor a folder");
      return;
    }
    AddFile(dirFd, child, relative, st);
  }

  // Stops at the first check that fails, so a file gets at most one refusal here and joins
  // `files_` only when all have passed.
  void AddFile(int dirFd, const std::string& child, const std::string& relative,
               const struct stat& st) {
    ManifestNameCheck check = ToManifestName(relative);
    if (!check.name) {
      Refuse(relative, check.refusal);
      return;
    }
    ReleaseFile file;
    file.path = relative;
    file.name = std::move(*check.name);
    file.size = static_cast<uint64_t>(st.st_size);
    file.lastWrite = st.st_mtim;
    if (file.size > MAX_FILE_SIZE) {
      Refuse(relative, "it is " + std::to_string(file.size) +
                           " bytes; the manifest holds sizes of at most 4 GiB - 1 (4294967295)");
      return;
    }
    // Times before 1970 have negative seconds and never reach the conversion. For later ones an
    // empty result of the conversion leads to the same refusal.
    const std::optional<uint32_t> stamp =
        st.st_mtim.tv_sec < 0 ? std::nullopt : UtcFileTimeToDosStamp(TimespecToFileTime(st.st_mtim));
    if (!stamp) {
      Refuse(relative, "its last-write time is outside 1980 to 2107, the range of the manifest's "
                       "time stamp; give it a current time (touch)");
      return;
    }
    file.dosStamp = *stamp;
    // Opened only to learn now whether the file can be read; nothing is read from it here.
    const int fd = openat(dirFd, child.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Refuse(relative, std::string("it cannot be read: ") + std::strerror(errno));
      return;
    }
    close(fd);
    files_.push_back(std::move(file));
  }

  void SortInManifestOrder() {
    // The whole name is compared, without regard to case: "Patch.EXX" comes first, but
    // "sub/patch.exx" is sorted like any other file.
    const auto isClient = [](const ReleaseFile& f) { return strcasecmp(f.name.c_str(), "patch.exx") == 0; };
    std::sort(files_.begin(), files_.end(), [&](const ReleaseFile& a, const ReleaseFile& b) {
      if (isClient(a) != isClient(b)) return isClient(a);
      return a.name < b.name;
    });
  }

  void CheckDuplicateNames() {
    // When three files share a name, the second is refused with the path of the first, and the
    // third with the path of the second.
    for (size_t i = 1; i < files_.size(); ++i) {
      if (files_[i].name == files_[i - 1].name) {
        Refuse(files_[i].path, "its GBK name is also that of " + PrintableName(files_[i - 1].path));
      }
    }
  }

  // A download "x.mz" and a folder "x.mz" cannot both exist, nor a folder in the place of the
  // manifest or the state file.
  void CheckHostConflicts() {
    std::set<std::string> downloads{std::string(MANIFEST_FILE), std::string(STATE_FILE)};
    for (const auto& file : files_) downloads.insert(DownloadName(file.name));
    std::set<std::string> reported;
    for (const auto& file : files_) {
      // Goes through the parent folders of a name: "a/b/c.txt" gives "a" and "a/b", never the full
      // name. `reported` keeps a folder with many files to a single refusal.
      for (size_t slash = file.name.find('/'); slash != std::string::npos;
           slash = file.name.find('/', slash + 1)) {
        const std::string folder = file.name.substr(0, slash);
        if (downloads.count(folder) && reported.insert(folder).second) {
          Refuse(GbkToUtf8Lossy(folder), "this folder would take the place of the file of that "
                                         "name in the host folder (a download or the manifest)");
        }
      }
    }
  }

  std::string root_;
  std::vector<ReleaseFile> files_;
  std::vector<std::string> refusals_;
};

}  // namespace

std::vector<ReleaseFile> ScanRelease(const std::string& releaseDir) {
  Scanner scanner(releaseDir);
  scanner.Walk("");
  return scanner.Finish();
}
