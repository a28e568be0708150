/*
 * Works out how many bytes an update will download and feeds that total to the tally.
 * PlanWholeManifest restarts the plan, passes manifest lines through CheckEntry, adds what
 * DownloadCost gives for installable entries that need an update, and then marks the plan
 * complete.
 */
#include "patch/transfer_plan.h"

#include "patch/download_names.h"
#include "patch/name_spellings.h"
#include "patch/resume_record.h"
#include "platform/inet/memory_lines.h"
#include "progress/transfer_tally.h"

namespace {

constexpr unsigned LINE_BUFFER = 1024;
constexpr int HEADER_LINES = 3;

}  // namespace

EntryCost DownloadCost(const EntryCheck& check) {
  const ManifestEntry& entry = check.entry;
  EntryCost cost;
  // A size of zero or less costs nothing, and the cast to unsigned below never sees a negative
  // value.
  if (entry.compressedSize <= 0) return cost;
  cost.planned = static_cast<uint64_t>(entry.compressedSize);
  // Only a download too large for memory is ever continued.
  if (entry.compressedSize <= SMALL_DOWNLOAD) return cost;
  const std::string tempPath = EntryTempPath(check.fileUrl.c_str(), entry.name.c_str());
  if (const std::optional<Continuation> part = FindContinuation(
          tempPath, entry.name.c_str(), entry.compressedSize, entry.fileSize, entry.compression)) {
    cost.base = part->offset;
    // base + planned stays equal to compressedSize: with 70 of 100 units left to fetch, base is
    // 30. The unsigned subtraction needs an offset no larger than that size.
    cost.planned -= part->offset;
  }
  return cost;
}

void PlanWholeManifest(const std::string& manifest, const char* fileUrlFormat, bool requireHash,
                       TransferTally& tally) {
  tally.RestartPlan();
  MemoryLines lines(manifest);
  char line[LINE_BUFFER];
  for (int header = 0; header < HEADER_LINES; ++header) lines.ReadString(line, LINE_BUFFER);
  // Another spelling of a name is passed over by the step: it costs nothing.
  NameSpellings spellings;
  while (lines.ReadString(line, LINE_BUFFER) != nullptr) {
    const std::optional<EntryCheck> check = CheckEntry(line, fileUrlFormat, requireHash, spellings);
    if (!check || !check->installable || !check->needsUpdate) continue;
    tally.Plan(DownloadCost(*check).planned);
    // The new patcher's own cost is already counted here.
    if (check->newPatcher) break;
  }
  tally.PlanComplete();
}
