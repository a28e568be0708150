#pragma once

#include <string_view>
#include <vector>

#include "tools/mkpatch/list_text.h"

// What the client would misread in the update-server list "patchlist.txt", read as its list
// loader reads it. Findings in the order of the file's lines.
std::vector<ListFinding> CheckPatchList(std::string_view body);

// What the client would misread in the game-server list "serverlist.txt", read as its loader
// and the wizard's parse read it.
std::vector<ListFinding> CheckServerList(std::string_view body);
