#pragma once

#include <cstdint>

// Values of CPatchContext::state; 0 means that no wizard has been opened yet.
enum : int32_t {
  STATE_SELECT_UPDATE_SERVER = 1,
  STATE_SELECT_REGION = 2,
  STATE_SELECT_SERVER = 3,
  STATE_PATCHING = 4,
  STATE_SELF_UPDATE = 5,
  STATE_LAUNCHING = 6,
  STATE_DOWNLOAD_FAILED = 7,
  STATE_RETRIES_EXHAUSTED = 8,
};
