#pragma once

#include <sys/types.h>

#include <ctime>

// Whether process `pid` may be the one that last changed a file at `changed`: it is running and
// was started no later than that. A process that a reused number now names, started after the
// change, is not. In doubt (no permission to look) the answer is yes.
bool MayHaveWritten(pid_t pid, const timespec& changed);
