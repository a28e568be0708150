#pragma once

#include <cstdint>
#include <string>

#include "app/give_up_record.h"

// A byte count as a player reads it: "512 B", "3.5 KB", "120.5 MB", "1.25 GB" (units of 1024).
std::string FormatByteCount(uint64_t bytes);

// The disk holds less than the run needs: how much it needs, how much is free.
void ShowNoRoom(uint64_t needed, uint64_t available);

// A write of `gbkName` refused in the native folder `folder` (relative to the game folder).
void ShowWriteRefused(const std::string& gbkName, WriteRefusal refusal, const std::string& folder);

// The entries given up that no box has told of yet, in one box; nothing when there are none.
void ShowGivenUp(const GiveUpRecord& record);
