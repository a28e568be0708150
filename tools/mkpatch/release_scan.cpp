/*
 * Walks a release folder and turns its files into the list the manifest is made from. Walk and
 * Visit call each other down the tree, and AddFile checks each file by itself against what the
 * manifest can hold. Finish then sorts the list and compares the files with one another. A file
 * that cannot be published is noted as a refusal and the scan goes on, so that one ReleaseRefused
 * names them together; a folder that cannot be read ends the scan at once with MkpatchError.
 */
#include "tools/mkpatch/release_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/files/file_descriptor.h"
#include "platform/files/file_status.h"
#include "platform/files/file_time.h"
#include "platform/files/folder_reader.h"
#include "platform/text/ascii_case.h"
#include "platform/text/gbk.h"
#include "platform/text/name_case.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFull;

// Serves one scan: Walk fills files_ and refusals_, and Finish moves the files out, so it is
// called once, after the walk.
class Scanner {
 public:
  explicit Scanner(std::string root) : root_(std::move(root)) {}

  void Walk(const std::string& relativeFolder) {
    const std::string folder = relativeFolder.empty() ? root_ : root_ + "/" + relativeFolder;
    FolderReader dir;
    if (!dir.Open(folder)) {
      throw MkpatchError("cannot read the folder " + PrintableName(folder) + ": " +
                         std::strerror(errno));
    }
    // The names are read to the end before the first is visited, so a listing that breaks off
    // throws instead of passing for the whole folder.
    std::vector<std::string> children;
    std::string child;
    while (dir.Next(child)) children.push_back(child);
    if (dir.Failed()) {
      throw MkpatchError("cannot read the folder " + PrintableName(folder) + ": " +
                         std::strerror(errno));
    }
    for (const std::string& child : children) {
      const std::string relative = relativeFolder.empty() ? child : relativeFolder + "/" + child;
      Visit(dir, child, relative);
    }
  }

  // The sort must come first, as CheckDuplicateNames compares neighbours only. Refusals from the
  // walk are thrown here too, together with those of the three checks.
  std::vector<ReleaseFile> Finish() {
    SortInManifestOrder();
    CheckDuplicateNames();
    CheckCaseSpellings();
    CheckHostConflicts();
    if (!refusals_.empty()) throw ReleaseRefused(refusals_);
    return std::move(files_);
  }

 private:
  void Refuse(const std::string& relative, const std::string& why) {
    refusals_.push_back("refused " + PrintableName(relative) + ": " + why);
  }

  void Visit(const FolderReader& dir, const std::string& child, const std::string& relative) {
    const std::optional<FileStatus> own = dir.StatusOf(child, Links::DO_NOT_FOLLOW);
    if (!own) {
      throw MkpatchError("cannot read " + PrintableName(root_ + "/" + relative) + ": " +
                         std::strerror(errno));
    }
    // `own` describes the entry itself and `st` what it leads to; they differ only for a link.
    std::optional<FileStatus> st = own;
    if (own->kind == FileKind::LINK && !(st = dir.StatusOf(child, Links::FOLLOW))) {
      Refuse(relative, "it is a link to nothing");
      return;
    }
    if (st->kind == FileKind::FOLDER) {
      // Following such a link could lead back to a folder above it, and the walk would not end.
      if (own->kind == FileKind::LINK) {
        Refuse(relative, "it is a link to a folder, which mkpatch does not follow");
        return;
      }
      Walk(relative);
      return;
    }
    if (st->kind != FileKind::PLAIN) {
      Refuse(relative, "it is neither a regular file nor a folder");
      return;
    }
    // For a link this is the status of its target, so the size and time listed are the target's.
    AddFile(dir, child, relative, *st);
  }

  // Stops at the first reason to refuse, so a file gets one refusal here at most. A refused file
  // never enters files_ and takes no part in the checks of Finish.
  void AddFile(const FolderReader& dir, const std::string& child, const std::string& relative,
               const FileStatus& st) {
    ManifestNameCheck check = ToManifestName(relative);
    if (!check.name) {
      Refuse(relative, check.refusal);
      return;
    }
    ReleaseFile file;
    file.path = relative;
    file.name = std::move(*check.name);
    file.size = st.size;
    file.lastWrite = st.lastWrite;
    if (file.size > MAX_FILE_SIZE) {
      Refuse(relative, "it is " + std::to_string(file.size) +
                           " bytes; the manifest holds sizes of at most 4 GiB - 1 (4294967295)");
      return;
    }
    // Negative seconds never reach the conversion; they end in the same refusal as a time that has
    // no DOS stamp.
    const std::optional<uint32_t> stamp =
        st.lastWrite.seconds < 0 ? std::nullopt
                                 : UtcFileTimeToDosStamp(ExactTimeToFileTime(st.lastWrite));
    if (!stamp) {
      Refuse(relative,
             "its last-write time is outside 1980 to 2107, the range of the manifest's "
             "time stamp; give it a current time (touch)");
      return;
    }
    file.dosStamp = *stamp;
    // Nothing is read from the file. Opening it shows now whether it can be read, so that this
    // joins the other refusals.
    const FileHandle fd = dir.OpenForReading(child);
    if (!fd.Valid()) {
      Refuse(relative, std::string("it cannot be read: ") + std::strerror(errno));
      return;
    }
    CloseFile(fd);
    files_.push_back(std::move(file));
  }

  void SortInManifestOrder() {
    // The post-update program first, then the new client: a run stops right after the new
    // client, and an installation that never had the post-update program needs it by then.
    const auto rank = [](const ReleaseFile& f) {
      if (EqualIgnoringAsciiCase(f.name, POST_UPDATE_PROGRAM)) return 0;
      if (EqualIgnoringAsciiCase(f.name, NEW_CLIENT)) return 1;
      return 2;
    };
    // std::string compares bytes as unsigned values, so GBK lead bytes sort after ASCII.
    // "rvq.mpr", "patch.exx", "a.dat" is the order of these three, although "a.dat" has the
    // smallest bytes.
    std::sort(files_.begin(), files_.end(), [&](const ReleaseFile& a, const ReleaseFile& b) {
      if (rank(a) != rank(b)) return rank(a) < rank(b);
      return a.name < b.name;
    });
  }

  // Equal names have equal rank and so stand side by side after the sort. Of three files with one
  // name, the second and the third are refused.
  void CheckDuplicateNames() {
    for (size_t i = 1; i < files_.size(); ++i) {
      if (files_[i].name == files_[i - 1].name) {
        Refuse(files_[i].path, "its GBK name is also that of " + PrintableName(files_[i - 1].path));
      }
    }
  }

  // Names that differ only in case are one file on a Windows folder; the client installs the
  // first and passes over the others.
  void CheckCaseSpellings() {
    // Maps each folded path to the spelling met first in manifest order. "Data/a.txt" sorts before
    // "data/a.txt", so the second is refused and the message names the first.
    std::map<std::string, std::string> first;
    for (const auto& file : files_) {
      const auto [seen, added] = first.try_emplace(FoldNameCase(file.path), file.path);
      if (!added && seen->second != file.path) {
        Refuse(file.path, "its name differs from that of " + PrintableName(seen->second) +
                              " only in case: on Windows both are one file, and the client "
                              "would install only the first");
      }
    }
  }

  // A download "x.mz" and a folder "x.mz" cannot both exist, nor a folder in the place of the
  // manifest or the state file.
  void CheckHostConflicts() {
    std::set<std::string> downloads{std::string(MANIFEST_FILE), std::string(STATE_FILE)};
    // All downloads go in before any folder is tested, since a folder may sort before the file it
    // collides with. The files "x" and "x.mz/y" collide: the first is downloaded as "x.mz", which
    // the second needs as a folder.
    for (const auto& file : files_) downloads.insert(DownloadName(file.name));
    std::set<std::string> reported;
    for (const auto& file : files_) {
      // Goes through each folder above the file: "a/b/c.txt" gives "a", then "a/b".
      for (size_t slash = file.name.find('/'); slash != std::string::npos;
           slash = file.name.find('/', slash + 1)) {
        const std::string folder = file.name.substr(0, slash);
        // A folder with many files in it is refused once, not once for each file.
        if (downloads.count(folder) && reported.insert(folder).second) {
          Refuse(GbkToUtf8Lossy(folder),
                 "this folder would take the place of the file of that "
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
