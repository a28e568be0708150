#include "platform/process/process_id.h"

#include <unistd.h>

ProcessId CurrentProcessId() { return getpid(); }
