#pragma once

// One row of the wizard's first step, split from a line of the update-server list.
struct UpdateServerEntry {
  char name[50];
  char url[50];
};

// Splits `line` into its first two words; each is cut to 49 bytes at a whole character. A line
// with one word leaves `url` empty; a blank line leaves both empty.
void SplitUpdateServerLine(const char* line, UpdateServerEntry& entry);
