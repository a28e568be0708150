#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/patch_context.h"
#include "patch/download_ahead.h"
#include "patch/download_names.h"
#include "patch/entry_check.h"
#include "patch/give_up_boxes.h"
#include "patch/manifest_source.h"
#include "platform/files/file_ops.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;

uint64_t InBlocks(uint64_t bytes, uint64_t blockSize) {
  return blockSize == 0 ? bytes : (bytes + blockSize - 1) / blockSize * blockSize;
}

}  // namespace

int CPatchContext::CheckRoom(const char* line) {
  giveUp.roomChecked = true;
  std::vector<std::string> lines{line};
  if (manifestSource->copy) {
    const MemoryLines& copy = *manifestSource->copy;
    MemoryLines rest(copy.Data().substr(copy.Position()));
    char buffer[LINE_BUFFER];
    while (rest.ReadString(buffer, LINE_BUFFER) != nullptr) lines.emplace_back(buffer);
  } else if (downloadAhead != nullptr) {
    // A manifest read line by line is known only as far as it has been read ahead; a write that
    // later finds the disk full ends the run then.
    std::vector<std::string> ahead = downloadAhead->ReadAheadLines();
    lines.insert(lines.end(), ahead.begin(), ahead.end());
  }

  const std::optional<FreeSpace> space = options.freeSpace(".");
  if (!space) return 1;  // nothing to compare with: the writes find out
  const uint64_t block = space->blockSize;

  // At its fullest, the disk holds what the run added so far, the file being installed beside
  // the one it replaces, and the downloads waiting in Temp/.
  uint64_t growth = 0;
  uint64_t largestReplaced = 0;
  uint64_t largestDownload = 0;
  uint64_t downloadsOnDisk = 0;
  // Another spelling of a name is not installed: it takes no room.
  NameSpellings spellings;
  for (const std::string& text : lines) {
    const std::optional<EntryCheck> check =
        CheckEntry(text.c_str(), fileUrlFormat, options.Signed(), spellings);
    if (!check || !check->installable) continue;
    const ManifestEntry& entry = check->entry;
    const std::string target = check->newPatcher ? std::string("patch.exx") : check->comparedPath;
    const std::optional<LocalFileInfo> local = GetFileInfo(target);
    const uint64_t old = local && !local->isDirectory ? InBlocks(local->size, block) : 0;
    // `--verify` may find any file of the same size damaged and replace it.
    const bool mayReplace = options.verifyContent && entry.hash && old > 0;
    if (!check->needsUpdate && !mayReplace) continue;
    const uint64_t size = InBlocks(entry.fileSize, block);
    if (check->needsUpdate && size > old) growth += size - old;
    largestReplaced = std::max(largestReplaced, std::min(size, old));
    if (entry.compressedSize > SMALL_DOWNLOAD) {
      const uint64_t download = InBlocks(static_cast<uint64_t>(entry.compressedSize), block);
      largestDownload = std::max(largestDownload, download);
      downloadsOnDisk += download;
    }
    if (check->newPatcher && check->needsUpdate) break;  // the run ends with it
  }
  const uint64_t waiting =
      downloadAhead != nullptr
          ? std::min(downloadsOnDisk, std::max(DownloadAhead::DISK_BUDGET, largestDownload))
          : largestDownload;
  const uint64_t needed = growth + largestReplaced + waiting;
  if (needed <= space->availableBytes) return 1;
  ShowNoRoom(needed, space->availableBytes);
  return 0;
}
