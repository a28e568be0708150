#pragma once

#include <string>

#include "lists/region_record.h"

// The region table from the text that the loader stored in commandLine: the login program's
// name, a blank, and the token text ("/"-separated tokens). Writes into `regions` without
// clearing it first; never writes past a field (longer texts are cut to 49 bytes at a whole
// character, a 101st label or argument of a region is dropped, a 51st region is not read).
void ParseGameServerList(const char* commandLine, RegionRecord (&regions)[MAX_REGIONS]);

// The token text of a list body: carriage returns gone, every line feed and blank a "/".
// Appends `piece` (one line-reader piece) to `tokens`.
void AppendTokenPiece(std::string& tokens, const char* piece);
