#include "tools/mkpatch/host_publish.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "patch/manifest_entry.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/folder_reader.h"
#include "platform/files/open_folder.h"
#include "platform/files/whole_file.h"
#include "platform/process/spawn.h"
#include "tools/mkpatch/delta_index.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

constexpr int64_t DAY_SECONDS = 24 * 60 * 60;
constexpr const char* TEMP_SUFFIX = ".mkpatch-publishing";
constexpr const char* JOURNAL_HEADER = "mkpatch-published 1";

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

// Replaced last, manifest at the very end: the signatures a client fetches after it are then
// never older than the manifest it read.
const std::vector<std::string>& ManifestFiles() {
  static const std::vector<std::string> files = {std::string(MANIFEST_STATEMENT_FILE),
                                                 std::string(MANIFEST_SIGNATURE_FILE),
                                                 std::string(MANIFEST_FILE)};
  return files;
}

// mkpatch's own records of a build: no client asks for them, and a destination is no build.
bool IsBuildRecord(const std::string& relative) {
  return relative == STATE_FILE || relative == DELTA_INDEX_FILE;
}

void ListFiles(const std::string& root, const std::string& relative,
               std::vector<std::string>& files) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  FolderReader dir;
  if (!dir.Open(folder)) throw MkpatchError(SystemError("cannot read the folder", folder));
  std::string name;
  std::vector<std::string> subfolders;
  while (dir.Next(name)) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    const std::optional<FileStatus> status = dir.StatusOf(name, Links::DO_NOT_FOLLOW);
    if (!status) throw MkpatchError(SystemError("cannot read", folder + "/" + name));
    if (status->kind == FileKind::FOLDER) {
      subfolders.push_back(child);
    } else {
      files.push_back(child);
    }
  }
  for (const auto& child : subfolders) ListFiles(root, child, files);
}

// The object names (hex) that the manifest text gives its entries and their deltas, by the name
// of the download or delta that is the same bytes.
std::map<std::string, std::string> ObjectsByDownload(const std::string& manifestPath) {
  std::ifstream in(manifestPath, std::ios::binary);
  if (!in) throw MkpatchError(SystemError("cannot read", manifestPath));
  std::map<std::string, std::string> objects;
  std::string line;
  for (int number = 0; std::getline(in, line); ++number) {
    if (number < 3) continue;
    const std::optional<ManifestEntry> entry = ParseManifestEntry(line.c_str());
    if (!entry) continue;
    if (entry->object)
      objects[DownloadName(entry->name)] = ToHex(entry->object->data(), entry->object->size());
    for (const DeltaRef& delta : entry->deltas) {
      if (delta.object)
        objects[DeltaName(entry->name, delta.basePrefix)] =
            ToHex(delta.object->data(), delta.object->size());
    }
  }
  return objects;
}

// Every object the manifest names: its entries' own, their deltas' and the packs they lie in.
std::set<std::string> ObjectsOf(const std::string& manifestPath) {
  std::set<std::string> objects;
  for (const auto& [download, object] : ObjectsByDownload(manifestPath)) objects.insert(object);
  std::ifstream in(manifestPath, std::ios::binary);
  std::string line;
  for (int number = 0; std::getline(in, line); ++number) {
    const std::optional<ManifestEntry> entry =
        number < 3 ? std::nullopt : ParseManifestEntry(line.c_str());
    if (entry && entry->pack)
      objects.insert(ToHex(entry->pack->pack.data(), entry->pack->pack.size()));
  }
  return objects;
}

struct Journal {
  struct Publication {
    int64_t when = 0;
    std::vector<std::string> objects;
  };
  std::vector<Publication> publications;  // oldest first
};

Journal ReadJournal(const std::string& dest) {
  Journal journal;
  const std::string path = dest + "/" + PUBLISH_JOURNAL_FILE;
  std::ifstream in(path, std::ios::binary);
  if (!in) return journal;
  std::string line;
  if (!std::getline(in, line) || line != JOURNAL_HEADER)
    throw MkpatchError("the record " + PrintableName(path) + " is damaged; remove it");
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Journal::Publication publication;
    if (!(fields >> publication.when))
      throw MkpatchError("the record " + PrintableName(path) + " is damaged; remove it");
    for (std::string object; fields >> object;) publication.objects.push_back(object);
    journal.publications.push_back(std::move(publication));
  }
  return journal;
}

void WriteJournal(const std::string& dest, const Journal& journal) {
  std::string text = std::string(JOURNAL_HEADER) + "\n";
  for (const auto& publication : journal.publications) {
    text += std::to_string(publication.when);
    for (const auto& object : publication.objects) text += " " + object;
    text += "\n";
  }
  const std::string path = dest + "/" + PUBLISH_JOURNAL_FILE;
  if (!WriteFileReplacing(path, text)) throw MkpatchError(SystemError("cannot write", path));
}

void Flush(const std::string& folder) {
  OpenFolder opened;
  if (!opened.Open(folder) || !opened.FlushFileSystem())
    throw MkpatchError(SystemError("cannot flush", folder));
}

// One file into the destination under a temporary name, then in place in one rename: a client
// reads the old file or the new one, never a part. `durable`: on disk before it is in place
// (else the caller flushes the file system once for many).
void CopyReplacing(const std::string& from, const std::string& to, bool durable = false) {
  const size_t slash = to.rfind('/');
  if (slash != std::string::npos && !CreateFolders(to.substr(0, slash)))
    throw MkpatchError(SystemError("cannot create", to.substr(0, slash)));
  const std::string temp = to + TEMP_SUFFIX;
  std::error_code error;
  std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw MkpatchError("cannot copy " + PrintableName(from) + ": " + error.message());
  if (!(durable ? MoveFileReplacing(temp, to) : RenamePath(temp, to)))
    throw MkpatchError(SystemError("cannot replace", to));
}

// A download under its name that is the same bytes as an object already in place becomes a
// second name of that object, so that the destination does not hold every download twice.
bool LinkReplacing(const std::string& object, const std::string& to) {
  const std::string temp = to + TEMP_SUFFIX;
  RemoveFile(temp);
  const size_t slash = to.rfind('/');
  if (slash != std::string::npos && !CreateFolders(to.substr(0, slash))) return false;
  if (!LinkFile(object, temp)) return false;
  const bool renamed = RenamePath(temp, to);
  // A rename between two names of one file does nothing and leaves the temporary name.
  RemoveFile(temp);
  return renamed;
}

bool IsRemote(const std::string& dest) {
  const size_t colon = dest.find(':');
  return colon != std::string::npos && dest.find('/') > colon;
}

void Rsync(const std::vector<std::string>& args) {
  const std::optional<int> status = RunProgram("rsync", args);
  if (!status) throw MkpatchError("cannot run rsync: is it installed?");
  if (*status != 0) throw MkpatchError("rsync failed with status " + std::to_string(*status));
}

// rsync writes each file under a temporary name and renames it, as CopyReplacing does. The
// manifest files are sent whatever their times say: two builds in one second look alike to it.
void PublishThroughRsync(const std::string& host, const std::string& dest, PublishReport& report) {
  std::vector<std::string> first = {"-rlt"};
  for (const auto& file : ManifestFiles()) first.push_back("--exclude=/" + file);
  first.push_back("--exclude=/" + std::string(STATE_FILE));
  first.push_back("--exclude=/" + std::string(DELTA_INDEX_FILE));
  first.push_back("--exclude=/" + std::string(PUBLISH_JOURNAL_FILE));
  first.push_back(host + "/");
  first.push_back(dest + "/");
  Rsync(first);
  for (const auto& file : ManifestFiles()) {
    if (!Exists(host + "/" + file)) continue;
    Rsync({"-lt", "--ignore-times", host + "/" + file, dest + "/" + file});
    ++report.copied;
  }
}

}  // namespace

PublishReport PublishHost(const PublishOptions& options) {
  std::string host = options.hostDir;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::string dest = options.dest;
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  const std::string manifest = host + "/" + std::string(MANIFEST_FILE);
  if (!Exists(manifest) || !Exists(host + "/" + std::string(STATE_FILE))) {
    throw MkpatchError(PrintableName(host) + " is no host that mkpatch built (no " +
                       std::string(MANIFEST_FILE) + " or " + std::string(STATE_FILE) + ")");
  }
  const std::set<std::string> objects = ObjectsOf(manifest);
  PublishReport report;
  if (IsRemote(dest)) {
    PublishThroughRsync(host, dest, report);
    report.warnings.push_back(
        "objects of earlier builds are not removed from an rsync destination; run mkpatch gc "
        "where the folder is");
    return report;
  }
  if (!CreateFolders(dest)) throw MkpatchError(SystemError("cannot create", dest));
  Journal journal = ReadJournal(dest);

  if (options.rsync) {
    PublishThroughRsync(host, dest, report);
  } else {
    std::vector<std::string> files;
    ListFiles(host, "", files);
    // Objects first, so that the downloads under their names can be links to them.
    std::stable_partition(files.begin(), files.end(),
                          [](const std::string& file) { return IsObjectName(file); });
    const std::map<std::string, std::string> byDownload = ObjectsByDownload(manifest);
    const std::set<std::string> last(ManifestFiles().begin(), ManifestFiles().end());
    for (const auto& file : files) {
      if (last.count(file) || IsBuildRecord(file) || file == PUBLISH_JOURNAL_FILE) continue;
      const std::string target = dest + "/" + file;
      if (IsObjectName(file)) {
        const std::optional<FileStatus> there = StatusOf(target, Links::DO_NOT_FOLLOW);
        const std::optional<FileStatus> here = StatusOf(host + "/" + file);
        if (there && here && there->kind == FileKind::PLAIN && there->size == here->size) {
          ++report.present;
          continue;
        }
      }
      const auto object = byDownload.find(file);
      if (object == byDownload.end() ||
          !LinkReplacing(dest + "/" + ObjectName(object->second), target)) {
        CopyReplacing(host + "/" + file, target);
      }
      ++report.copied;
      if (options.placed) options.placed(file);
    }
    // Everything the new manifest names is on disk before the manifest is.
    Flush(dest);
    for (const auto& file : ManifestFiles()) {
      if (Exists(host + "/" + file)) {
        CopyReplacing(host + "/" + file, dest + "/" + file, true);
        ++report.copied;
        if (options.placed) options.placed(file);
      } else if (Exists(dest + "/" + file)) {
        // The signature of an earlier build does not hold for this manifest.
        RemoveFile(dest + "/" + file);
      }
    }
  }
  journal.publications.push_back({options.now, {objects.begin(), objects.end()}});
  WriteJournal(dest, journal);
  Flush(dest);
  report.removed = CollectObjects(dest, options.keepDays, options.now).removed;
  return report;
}

CollectReport CollectObjects(const std::string& dest, int keepDays, int64_t now) {
  Journal journal = ReadJournal(dest);
  const std::string manifest = dest + "/" + std::string(MANIFEST_FILE);
  if (!Exists(manifest)) {
    throw MkpatchError(PrintableName(dest) + " holds no " + std::string(MANIFEST_FILE) +
                       "; nothing is removed from a folder that serves no manifest");
  }
  std::set<std::string> keep = ObjectsOf(manifest);
  // A manifest stays in players' hands and in caches for the grace period after the next one
  // replaced it.
  std::vector<Journal::Publication> kept;
  for (size_t i = 0; i < journal.publications.size(); ++i) {
    const bool last = i + 1 == journal.publications.size();
    if (!last && journal.publications[i + 1].when + keepDays * DAY_SECONDS <= now) continue;
    keep.insert(journal.publications[i].objects.begin(), journal.publications[i].objects.end());
    kept.push_back(journal.publications[i]);
  }
  CollectReport report;
  const std::string root = dest + "/" + std::string(OBJECTS_FOLDER);
  if (Exists(root)) {
    std::vector<std::string> files;
    ListFiles(dest, std::string(OBJECTS_FOLDER), files);
    for (const auto& file : files) {
      if (!IsObjectName(file)) continue;
      if (keep.count(file.substr(file.rfind('/') + 1))) {
        ++report.kept;
      } else if (RemoveFile(dest + "/" + file)) {
        ++report.removed;
      } else {
        throw MkpatchError(SystemError("cannot remove", dest + "/" + file));
      }
    }
  }
  if (kept.size() != journal.publications.size()) {
    journal.publications = std::move(kept);
    WriteJournal(dest, journal);
  }
  return report;
}
