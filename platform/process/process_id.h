#pragma once

#include <cstdint>

// A process as the system numbers it; numbers are reused once a process has ended.
using ProcessId = int64_t;

ProcessId CurrentProcessId();
