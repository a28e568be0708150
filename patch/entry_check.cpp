/*
 * Judges one manifest line: parses it, decides whether its name, time stamp and hash let it be
 * installed, then compares the local file's size and write time with the entry. CheckEntry and
 * NoteEntrySpelling both go through InstallablePath, which notes spellings in the caller's
 * NameSpellings, so the verdict on a line can depend on the lines before it. Callers therefore
 * keep to one order of lines.
 */
#include "patch/entry_check.h"

#include "patch/download_folder.h"
#include "patch/download_names.h"
#include "platform/files/file_ops.h"
#include "platform/files/manifest_path.h"
#include "platform/text/ascii_case.h"

namespace {

constexpr size_t NAME_BUFFER = 260;

bool IsNewPatcher(const std::string& name) { return EqualIgnoringAsciiCase(name, "patch.exx"); }

// Whether the local file differs from the entry; a missing file counts as length and time 0.
bool Differs(const std::optional<LocalFileInfo>& local, uint32_t fileSize, FileTime fileTime) {
  const uint64_t size = local ? local->size : 0;
  const FileTime time = local ? local->lastWrite : 0;
  return time != fileTime || size != fileSize;
}

// The entry's path, or nullopt when the entry can never be installed; its spelling is noted.
std::optional<std::string> InstallablePath(const ManifestEntry& e, bool requireHash,
                                           NameSpellings& spellings) {
  std::optional<std::string> path = ManifestNameToPath(e.name);
  // Admits comes last, so a name refused by an earlier test leaves no spelling behind.
  if (!DosStampToUtcFileTime(e.timeStamp) || !path || IsInDownloadFolder(*path) ||
      e.name.size() >= NAME_BUFFER || (requireHash && !e.hash) || !spellings.Admits(*path)) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

bool IsStartedByClient(const std::string& target) {
  return target == "kelda_login.mpr" || target == "patch.exx" || target == "rvq.mpr";
}

void NoteEntrySpelling(const char* line, bool requireHash, NameSpellings& spellings) {
  if (const std::optional<ManifestEntry> entry = ParseManifestEntry(line)) {
    InstallablePath(*entry, requireHash, spellings);
  }
}

std::optional<EntryCheck> CheckEntry(const char* line, const char* fileUrlFormat, bool requireHash,
                                     NameSpellings& spellings) {
  std::optional<ManifestEntry> entry = ParseManifestEntry(line);
  if (!entry) return std::nullopt;
  EntryCheck check;
  check.entry = std::move(*entry);
  const ManifestEntry& e = check.entry;

  const std::optional<std::string> path = InstallablePath(e, requireHash, spellings);
  const std::optional<FileTime> fileTime = DosStampToUtcFileTime(e.timeStamp);
  // Still a result, returned before installable is set: nullopt is kept for lines that do not
  // parse.
  if (!path || !fileTime) return check;
  check.installable = true;
  check.fileTime = *fileTime;
  check.fileUrl = FormatFileUrl(fileUrlFormat, e.name);
  check.downloadObject = EntryDownloadObject(fileUrlFormat, e);
  check.newPatcher = IsNewPatcher(e.name);

  check.comparedPath = *path;
  check.local = GetFileInfo(*path);
  // Without a local patch.exx, patch.exe is compared in its place; if that is missing too, Differs
  // takes length and time as 0.
  if (!check.local && check.newPatcher) {
    check.comparedPath = "patch.exe";
    check.local = GetFileInfo(check.comparedPath);
    check.needsUpdate = Differs(check.local, e.fileSize, *fileTime);
  } else {
    // A missing file needs the update even where the entry's size is 0.
    check.needsUpdate = !check.local || Differs(check.local, e.fileSize, *fileTime);
  }
  return check;
}
