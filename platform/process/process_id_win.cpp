#include "platform/process/process_id.h"

#include <windows.h>

ProcessId CurrentProcessId() { return GetCurrentProcessId(); }
