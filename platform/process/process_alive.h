#pragma once

#include "platform/files/exact_time.h"
#include "platform/process/process_id.h"

// Whether process `pid` may be the one that last changed a file at `changed`: it is running and
// was started no later than that. A process that a reused number now names, started after the
// change, is not. In doubt (no permission to look) the answer is yes.
bool MayHaveWritten(ProcessId pid, const ExactTime& changed);
