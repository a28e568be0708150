#include <cstring>

#include "app/patch_context.h"
#include "patch/context_mediators.h"
#include "patch/delta_update.h"
#include "patch/download_ahead.h"
#include "patch/entry_check.h"
#include "patch/give_up_boxes.h"
#include "patch/install_ledger.h"
#include "patch/manifest_source.h"
#include "patch/object_sources.h"
#include "patch/transfer_plan.h"
#include "platform/process/clock.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;
constexpr size_t NAME_BUFFER = 260;
constexpr uint32_t RETRY_PAUSE_MS = 5000;
constexpr int32_t RETRY_LIMIT = 40;  // the step gives up after attempt RETRY_LIMIT + 1

}  // namespace

bool CPatchContext::ContentDiffers(const std::optional<LocalFileInfo>& local,
                                   const std::string& path, uint32_t fileSize,
                                   const Sha256Digest& hash) {
  if (!local || local->isDirectory || local->size != fileSize) return true;
  ContentHashes* ahead = manifestSource->contentHashes.get();
  const std::optional<Sha256Digest> content =
      ahead != nullptr ? ahead->Take(path) : HashLocalFile(path, nullptr);
  return content != hash;
}

int CPatchContext::ProcessNextEntry() {
  if (manifestFile == nullptr) return 0;

  char line[LINE_BUFFER];
  const char* read = nullptr;
  try {
    read = downloadAhead != nullptr ? downloadAhead->NextLine(line, LINE_BUFFER)
                                    : ReadManifestLine(line, LINE_BUFFER);
  } catch (const CInternetException&) {
    if (OpenManifest() != 1) return 0;
    if (downloadAhead != nullptr) downloadAhead->ManifestReopened();
    // The manifest is read again from its first entry, and so is the count.
    doneEntries = 0;
    return 1;
  }
  if (read == nullptr) {
    manifestDone = true;
    return 0;
  }

  NameSpellings& spellings = manifestSource->spellings;
  std::optional<EntryCheck> check = CheckEntry(line, fileUrlFormat, options.Signed(), spellings);
  if (!check) return 1;  // not an entry line: skipped, not counted
  // Listed again (under another spelling): the earlier entry's file gets its name first.
  if (check->installable && installs->InstalledInBackground(check->comparedPath)) {
    installs->FinishInstalls();
    check = CheckEntry(line, fileUrlFormat, options.Signed(), spellings);
  }

  // Entries that can never be installed are passed over without a request, but dealt with.
  if (check->installable) {
    const ManifestEntry& entry = check->entry;
    // `--verify` judges a file present by its content, not by its size and time; a client that
    // checks signatures does so for the programs it starts, whose size and time anyone who can
    // write the game folder can give another program.
    const bool started = options.Signed() && check->local && IsStartedByClient(check->comparedPath);
    if ((options.verifyContent || started) && entry.hash && (check->local || check->newPatcher)) {
      check->needsUpdate =
          ContentDiffers(check->local, check->comparedPath, entry.fileSize, *entry.hash);
    }
    // Before the first byte of the run is written: a disk too small ends it now, not half way.
    if (check->needsUpdate && !giveUp.roomChecked && CheckRoom(line) == 0) {
      giveUp.Add(entry.name, GiveUpRecord::Reason::NO_ROOM, true);
      state = STATE_RETRIES_EXHAUSTED;
      retryCount = 0;
      return 0;
    }
    if (check->newPatcher && check->needsUpdate) {
      state = STATE_SELF_UPDATE;
      manifestDone = true;
    }

    if (check->needsUpdate) {
      // The downloads of the next entries get under way while this one is dealt with.
      if (downloadAhead != nullptr && !manifestDone) downloadAhead->LookAhead();
      const EntryCost cost = DownloadCost(*check);
      transfer.BeginEntry(cost.planned, cost.base);
      char name[NAME_BUFFER];
      std::memcpy(name, entry.name.c_str(), entry.name.size() + 1);
      // Installs that fail after complete downloads reset retryCount; this count bounds them.
      int32_t failedAttempts = 0;
      // A delta that does not work out costs no attempt: the full download follows at once.
      ContextDeltaMediator deltaRun(*this);
      const bool fromDelta =
          UpdateFromDelta(deltaRun, entry, check->fileUrl, fileUrlFormat, name, check->fileTime);
      if (fromDelta) transfer.EndEntry();
      // Whoever reads the manifest, a file it hashes is installed only with those bytes.
      const Sha256Digest* expected = entry.hash ? &*entry.hash : nullptr;
      bool askedPastCaches = false;
      while (!fromDelta) {
        if (ProgressView* view = progressDialog.load()) view->SetFileLabel(name);
        const bool heldOff = state == STATE_DOWNLOAD_FAILED;
        giveUp.ClearRefusal();
        const auto attempt = [&](ObjectSource* from) {
          int got = DownloadFile(check->fileUrl.c_str(), check->downloadObject, name,
                                 entry.compressedSize, check->fileTime, entry.compression,
                                 entry.fileSize, expected, false, from);
          // Whole but other bytes: most often an old copy that a cache between keeps whatever
          // the request says. Asked once past it before the attempt counts.
          if (got == WRONG_CONTENT && !askedPastCaches) {
            askedPastCaches = true;
            got = DownloadFile(check->fileUrl.c_str(), check->downloadObject, name,
                               entry.compressedSize, check->fileTime, entry.compression,
                               entry.fileSize, expected, true, from);
          }
          return got;
        };
        const int got = AskSources(
            objectSources.get(), entry, state, [&] { return giveUp.refusal != WriteRefusal::NONE; },
            attempt);
        if (got == 1) {
          transfer.EndEntry();
          break;
        }
        // A file system that refuses the write refuses the next attempt too: the run ends as
        // one whose retries are used up, at once and with the reason.
        if (giveUp.refusal != WriteRefusal::NONE) {
          ShowWriteRefused(name, giveUp.refusal, giveUp.refusedFolder);
          giveUp.Add(name, GiveUpRecord::Reason::WRITE_REFUSED, true);
          state = STATE_RETRIES_EXHAUSTED;
          retryCount = 0;
          transfer.DropEntry();
          return 0;
        }
        if (state == STATE_DOWNLOAD_FAILED) {
          giveUp.Add(name,
                     heldOff ? GiveUpRecord::Reason::NOT_RETRIED : GiveUpRecord::Reason::BROKEN);
          transfer.DropEntry();
          break;
        }
        ++failedAttempts;
        WaitTicks(*options.clock, RETRY_PAUSE_MS);
        if (retryCount >= RETRY_LIMIT || failedAttempts > RETRY_LIMIT) {
          giveUp.Add(name, GiveUpRecord::Reason::RETRIES_USED_UP);
          state = STATE_RETRIES_EXHAUSTED;
          retryCount = 0;
          transfer.DropEntry();
          return 0;
        }
        ++retryCount;
      }
    }
  }
  ++doneEntries;
  // A header that announced no entries gives a full bar rather than a division by zero.
  const double ratio = totalEntries == 0
                           ? 1.0
                           : static_cast<double>(doneEntries) / static_cast<double>(totalEntries);
  ProgressView* view = progressDialog.load();
  if (view != nullptr && view->ContinueModal()) {
    progressRatio = ratio;
    view->ResizeProgressBar(ratio);
  }
  return 1;
}
