#include "tools/mkpatch/manifest_text.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

std::string ManifestText(const std::vector<ManifestLine>& entries, int64_t buildTime) {
  uint64_t totalSize = 0;
  for (const auto& entry : entries) totalSize += entry.fileSize;

  const time_t when = static_cast<time_t>(buildTime);
  struct tm utc {};
  gmtime_r(&when, &utc);
  char built[32];
  std::strftime(built, sizeof built, "%Y-%m-%d %H:%M:%S UTC", &utc);

  std::string text = std::string("mkpatch update manifest, built ") + built + "\n";
  char line[64];
  std::snprintf(line, sizeof line, "%d %" PRId64 " %" PRIu64 "\n", MANIFEST_FORMAT_VERSION,
                buildTime, totalSize % (uint64_t{1} << 31));
  text += line;
  text += std::to_string(entries.size()) + "\n";
  for (const auto& entry : entries) {
    const size_t lineStart = text.size();
    // The stamp is written as the signed number the client reads: from 2044 on its top bit is set.
    std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu32 " %" PRId32 " %" PRId32 " ",
                  entry.downloadSize, entry.fileSize, static_cast<int32_t>(entry.dosStamp),
                  entry.compression);
    text += line;
    text += entry.name;
    text += " h=" + ToHex(entry.hash.data(), entry.hash.size());
    for (const auto& [base, size] : entry.deltas)
      text += " d=" + base.substr(0, 16) + ":" + std::to_string(size);
    if (entry.object) text += " o=" + ToHex(entry.object->data(), entry.object->size());
    // A client checks each piece of a pack against o=: without it the place is of no use. A
    // packed download has no deltas, so the line has room for it.
    if (entry.object && entry.pack) {
      const std::string token = " p=" + ToHex(entry.pack->data(), entry.pack->size()) + ":" +
                                std::to_string(entry.packOffset) + ":" +
                                std::to_string(entry.downloadSize);
      if (text.size() - lineStart + token.size() + 1 <= MAX_ENTRY_LINE) text += token;
    }
    for (size_t i = 0; i < entry.deltaObjects.size() && i < entry.deltas.size(); ++i) {
      const Sha256Digest& object = entry.deltaObjects[i];
      const std::string token =
          " do=" + entry.deltas[i].first.substr(0, 16) + ":" + ToHex(object.data(), object.size());
      // Past the client's line buffer the rest of the line would be read as the next entry; a
      // delta without its content's name is asked for by its file's name.
      if (text.size() - lineStart + token.size() + 1 > MAX_ENTRY_LINE) break;
      text += token;
    }
    text += '\n';
  }
  return text;
}
