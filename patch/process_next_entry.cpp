#include <strings.h>

#include <cstring>

#include "app/patch_context.h"
#include "patch/download_folder.h"
#include "patch/delta_update.h"
#include "patch/manifest_entry.h"
#include "platform/files/file_ops.h"
#include "platform/files/manifest_path.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;
constexpr size_t NAME_BUFFER = 260;
constexpr uint32_t RETRY_PAUSE_MS = 5000;
constexpr int32_t RETRY_LIMIT = 40;  // the step gives up after attempt RETRY_LIMIT + 1

bool IsNewPatcher(const std::string& name) { return strcasecmp(name.c_str(), "patch.exx") == 0; }

// Whether the local file differs from the entry; a missing file counts as length and time 0.
bool Differs(const std::optional<LocalFileInfo>& local, uint32_t fileSize, FileTime fileTime) {
  const uint64_t size = local ? local->size : 0;
  const FileTime time = local ? local->lastWrite : 0;
  return time != fileTime || size != fileSize;
}

}  // namespace

bool CPatchContext::ContentDiffers(const std::optional<LocalFileInfo>& local,
                                   const std::string& path, uint32_t fileSize,
                                   const Sha256Digest& hash) {
  if (!local || local->isDirectory || local->size != fileSize) return true;
  const std::optional<Sha256Digest> content =
      contentHashes ? contentHashes->Take(path) : HashLocalFile(path, nullptr);
  return content != hash;
}

int CPatchContext::ProcessNextEntry() {
  if (manifestFile == nullptr) return 0;

  char line[LINE_BUFFER];
  const char* read = nullptr;
  bool readFailed = false;
  if (ReadsWholeManifest()) {
    // Entries come only from the copy that was fetched whole (and checked); without one the
    // fetch failed, which counts as a failed read.
    if (manifestCopy) {
      read = manifestCopy->ReadString(line, LINE_BUFFER);
    } else {
      readFailed = true;
    }
  } else {
    try {
      read = manifestFile->ReadString(line, LINE_BUFFER);
    } catch (const CInternetException&) {
      readFailed = true;
    }
  }
  if (readFailed) {
    if (OpenManifest() != 1) return 0;
    // The manifest is read again from its first entry, and so is the count.
    doneEntries = 0;
    return 1;
  }
  if (read == nullptr) {
    manifestDone = true;
    return 0;
  }

  std::optional<ManifestEntry> entry = ParseManifestEntry(line);
  if (!entry) return 1;  // not an entry line: skipped, not counted

  const std::optional<FileTime> fileTime = DosStampToUtcFileTime(entry->timeStamp);
  const std::optional<std::string> path = ManifestNameToPath(entry->name);
  // Entries that can never be installed are passed over without a request, but dealt with. In
  // a signed manifest that includes an entry without the hash of its file.
  if (fileTime && path && !IsInDownloadFolder(*path) && entry->name.size() < NAME_BUFFER &&
      (!Signed() || entry->hash)) {
    const std::string fileUrl = FormatFileUrl(fileUrlFormat, entry->name);

    const bool newPatcher = IsNewPatcher(entry->name);
    std::optional<LocalFileInfo> local = GetFileInfo(*path);
    std::string compared = *path;
    if (!local && newPatcher) {
      compared = "patch.exe";
      local = GetFileInfo(compared);
    }
    bool needsUpdate;
    if (!local && !newPatcher) {
      needsUpdate = true;
    } else if (verifyContent && entry->hash) {
      needsUpdate = ContentDiffers(local, compared, entry->fileSize, *entry->hash);
    } else {
      needsUpdate = Differs(local, entry->fileSize, *fileTime);
    }

    if (newPatcher && needsUpdate) {
      state = STATE_SELF_UPDATE;
      manifestDone = true;
    }

    if (needsUpdate) {
      char name[NAME_BUFFER];
      std::memcpy(name, entry->name.c_str(), entry->name.size() + 1);
      // Installs that fail after complete downloads reset retryCount; this count bounds them.
      int32_t failedAttempts = 0;
      // A delta that does not work out costs no attempt: the full download follows at once.
      const bool fromDelta = UpdateFromDelta(*this, *entry, fileUrl, name, *fileTime);
      while (!fromDelta) {
        if (ProgressView* view = progressDialog.load()) view->SetFileLabel(name);
        if (DownloadFile(fileUrl.c_str(), name, entry->compressedSize, *fileTime,
                         entry->compression, entry->fileSize,
                         ReadsWholeManifest() && entry->hash ? &*entry->hash : nullptr) == 1 ||
            state == STATE_DOWNLOAD_FAILED) {
          break;
        }
        ++failedAttempts;
        WaitTicks(*clock, RETRY_PAUSE_MS);
        if (retryCount >= RETRY_LIMIT || failedAttempts > RETRY_LIMIT) {
          state = STATE_RETRIES_EXHAUSTED;
          retryCount = 0;
          return 0;
        }
        ++retryCount;
      }
    }
  }

  ++doneEntries;
  // A header that announced no entries gives a full bar rather than a division by zero.
  const double ratio =
      totalEntries == 0 ? 1.0 : static_cast<double>(doneEntries) / static_cast<double>(totalEntries);
  ProgressView* view = progressDialog.load();
  if (view != nullptr && view->ContinueModal()) {
    progressRatio = ratio;
    view->ResizeProgressBar(ratio);
  }
  return 1;
}
