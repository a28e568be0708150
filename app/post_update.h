#pragma once

#include <string>

class CPatchContext;

// Where the post-update program "rvq.mpr" is looked for: the folder of the running program, then
// the working folder, nowhere else. Empty when it is in neither.
std::string FindPostUpdateProgram();

// Tells every program started from now on which process this is, so that the post-update
// program can wait for it to end. At start-up, before any other thread runs.
void AnnounceClientProcess();

// The exit's last act: after a run that installed a new patcher and closed (cancelPending and
// selfUpdateReady both set, or a stop confirmed while the new patcher was being written), waits
// until no game file is being written, then starts "rvq.mpr";
// shows "Error rvq.mpr" with the error icon when it is missing. Returns whether it started it.
bool StartPostUpdateProgram(CPatchContext& context);
