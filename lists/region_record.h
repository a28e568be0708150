#pragma once

#include <cstdint>

// One region of the game-server list, as the wizard shows it. Slots not written stay zero, so
// every list ends at its first empty entry.
struct RegionRecord {
  int32_t number;
  char name[50];
  char serverNames[100][50];
  char serverArgs[100][50];
};

constexpr int MAX_REGIONS = 50;
constexpr int MAX_SERVERS = 100;
