/*
 * Turns the reasons why files could not be installed into message boxes for the player. The
 * wording comes from the string table, much of it as printf formats, so the order and types of the
 * arguments here must match those texts. Enum values are first mapped to string ids and folders to
 * full GBK paths; the finished text then goes to AfxMessageBox. No state is kept between calls.
 */
#include "patch/give_up_boxes.h"

#include <cstdio>

#include "platform/files/file_ops.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"

namespace {

// A box stays readable with this many files in it; the rest are counted.
constexpr size_t LISTED_ENTRIES = 8;

std::string Text(unsigned id) {
  char text[256];
  LoadStringText(id, text, sizeof text);
  return text;
}

// NONE shares the text for a full disk, as does a value outside the enum, so a caller always gets
// a usable id.
unsigned RefusalText(WriteRefusal refusal) {
  switch (refusal) {
    case WriteRefusal::READ_ONLY:
      return IDS_REFUSAL_READ_ONLY;
    case WriteRefusal::NO_PERMISSION:
      return IDS_REFUSAL_NO_PERMISSION;
    case WriteRefusal::QUOTA:
      return IDS_REFUSAL_QUOTA;
    case WriteRefusal::NO_SPACE:
    case WriteRefusal::NONE:
      break;
  }
  return IDS_REFUSAL_NO_SPACE;
}

unsigned ReasonText(GiveUpRecord::Reason reason) {
  switch (reason) {
    case GiveUpRecord::Reason::BROKEN:
      return IDS_GAVE_UP_BROKEN;
    case GiveUpRecord::Reason::NOT_RETRIED:
      return IDS_GAVE_UP_NOT_RETRIED;
    case GiveUpRecord::Reason::WRITE_REFUSED:
      return IDS_GAVE_UP_WRITE_REFUSED;
    case GiveUpRecord::Reason::NO_ROOM:
      return IDS_GAVE_UP_NO_ROOM;
    case GiveUpRecord::Reason::RETRIES_USED_UP:
      break;
  }
  return IDS_GAVE_UP_RETRIES;
}

// The folder as the player finds it on the disk: its full path, in the texts' code page.
std::string FolderForPlayer(const std::string& folder) {
  // An empty folder is the game folder itself. If the path can't be resolved, the relative one is
  // shown instead.
  const std::optional<std::string> full = ResolvePath(folder.empty() ? "." : folder);
  const std::string path = full ? *full : (folder.empty() ? "." : folder);
  const std::optional<std::string> gbk = Utf8ToGbk(path);
  return gbk ? *gbk : path;
}

}  // namespace

std::string FormatByteCount(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    // The cast loses nothing below 1024. 1023 gives "1023 B", 1024 gives "1.0 KB".
    std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
  } else if (bytes < (uint64_t{1} << 20)) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else if (bytes < (uint64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.2f GB",
                  static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

void ShowNoRoom(uint64_t needed, uint64_t available) {
  const std::string format = Text(IDS_NO_ROOM);
  char text[1024];
  std::snprintf(text, sizeof text, format.c_str(), FormatByteCount(needed).c_str(),
                FormatByteCount(available).c_str());
  AfxMessageBox(text, BOX_OK | BOX_ICON_ERROR);
}

void ShowWriteRefused(const std::string& gbkName, WriteRefusal refusal, const std::string& folder) {
  const std::string format = Text(IDS_WRITE_REFUSED);
  const std::string cause = Text(RefusalText(refusal));
  const std::string where = FolderForPlayer(folder);
  // Room for the format, its three arguments and the terminator, so a long path is not cut as long
  // as the format uses each argument once.
  std::string text(format.size() + where.size() + cause.size() + gbkName.size() + 1, '\0');
  const int n = std::snprintf(text.data(), text.size(), format.c_str(), where.c_str(),
                              cause.c_str(), gbkName.c_str());
  // Drops the unused tail; a formatting error (negative n) leaves an empty text.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  AfxMessageBox(text.c_str(), BOX_OK | BOX_ICON_ERROR);
}

// The record is const: marking the entries as told is left to the caller, otherwise the next call
// lists them again.
void ShowGivenUp(const GiveUpRecord& record) {
  std::string text = Text(IDS_GAVE_UP);
  const std::string lineFormat = Text(IDS_GAVE_UP_LINE);
  size_t listed = 0;
  size_t untold = 0;
  for (const GiveUpRecord::Entry& entry : record.entries) {
    if (entry.told) continue;
    // Counted before the limit is checked: with 11 untold entries, 8 are listed and the last line
    // reports 3 more.
    ++untold;
    if (listed == LISTED_ENTRIES) continue;
    ++listed;
    const std::string reason = Text(ReasonText(entry.reason));
    std::string line(lineFormat.size() + entry.name.size() + reason.size() + 1, '\0');
    const int n = std::snprintf(line.data(), line.size(), lineFormat.c_str(), entry.name.c_str(),
                                reason.c_str());
    line.resize(n > 0 ? static_cast<size_t>(n) : 0);
    text += '\n';
    text += line;
  }
  if (untold == 0) return;
  if (untold > listed) {
    const std::string moreFormat = Text(IDS_GAVE_UP_MORE);
    char more[256];
    std::snprintf(more, sizeof more, moreFormat.c_str(), static_cast<unsigned>(untold - listed));
    text += '\n';
    text += more;
  }
  AfxMessageBox(text.c_str(), BOX_OK);
}
