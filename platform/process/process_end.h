#pragma once

#include <cstdint>
#include <string>

#include "platform/process/process_id.h"

// Blocks until process `pid` has ended, for at most `timeoutMs` milliseconds, without using the
// processor. True when it has ended or there is no such process; false when it still runs.
bool WaitForProcessEnd(ProcessId pid, uint32_t timeoutMs);

// Sets `name` to `value` in this process's environment, which every program it starts from now
// on inherits. Only while no other thread runs: the environment is not safe to change while
// another thread may read it.
bool SetInheritedEnvironment(const std::string& name, const std::string& value);
