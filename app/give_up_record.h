#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/write_refusal.h"

// The entries a run stopped dealing with and why, so that the player is told before the login
// program starts. The patch worker's alone: only it writes and reads this.
struct GiveUpRecord {
  enum class Reason {
    RETRIES_USED_UP,  // every attempt failed
    BROKEN,           // the download broke off, which is not retried
    NOT_RETRIED,      // failed while an earlier broken download holds retries off
    WRITE_REFUSED,    // the file system refused to write it (told at once)
    NO_ROOM,          // the run did not begin: the disk is too full (told at once)
  };
  struct Entry {
    std::string name;  // GBK, as the manifest lists it
    Reason reason;
    bool told;  // its own box was shown when it happened
  };
  std::vector<Entry> entries;

  // The attempt in hand found its write refused: where, and how. Cleared before each attempt.
  WriteRefusal refusal = WriteRefusal::NONE;
  std::string refusedFolder;  // native path, relative to the game folder ("" for the folder)

  // Whether the disk space for the run has been compared with what it needs (once per run).
  bool roomChecked = false;

  // Reads the thread's last error at once: true, and noted with `folder`, when it is a refusal.
  bool NoteRefusal(const std::string& folder) { return Note(LastWriteRefusal(), folder); }
  // The same with a refusal read earlier; the first one of the attempt is kept.
  bool Note(WriteRefusal seen, const std::string& folder) {
    if (seen == WriteRefusal::NONE) return false;
    if (refusal == WriteRefusal::NONE) {
      refusal = seen;
      refusedFolder = folder;
    }
    return true;
  }
  void ClearRefusal() {
    refusal = WriteRefusal::NONE;
    refusedFolder.clear();
  }
  void Add(const std::string& name, Reason reason, bool told = false) {
    entries.push_back({name, reason, told});
  }
};
