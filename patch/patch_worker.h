#pragma once

class CPatchContext;

// The patch worker's thread procedure: one whole update run on theContext. The parameter (the
// progress dialog) is not used. Always returns 0.
unsigned PatchWorkerThread(void* parameter);

// The same run on a context of the caller's (tests and benchmarks).
unsigned RunPatchWorker(CPatchContext& context);

// The launch operation behind the progress dialog's hidden button: the login command line into
// commandLine, STATE_LAUNCHING, the login program started, the close request posted.
void LaunchLoginProgram(CPatchContext& context);
