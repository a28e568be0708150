/*
 * Hands over from the exiting client to the post-update program: the process id goes into the
 * environment early, and at exit installs are stopped before the program is looked for and
 * started.
 */
#include "app/post_update.h"

#include "app/patch_context.h"
#include "app/self_replace.h"
#include "patch/install_ledger.h"
#include "platform/files/file_ops.h"
#include "platform/message/message_box.h"
#include "platform/process/own_program.h"
#include "platform/process/process_end.h"
#include "platform/process/process_id.h"
#include "platform/process/spawn.h"

namespace {

constexpr const char* POST_UPDATE_PROGRAM = "rvq.mpr";

}  // namespace

std::string FindPostUpdateProgram() {
  const std::string besideProgram = OwnProgramFolder() + POST_UPDATE_PROGRAM;
  if (Exists(besideProgram)) return besideProgram;
  const std::string inWorkingFolder = std::string("./") + POST_UPDATE_PROGRAM;
  if (Exists(inWorkingFolder)) return inWorkingFolder;
  return std::string();
}

void AnnounceClientProcess() {
  // Plain decimal digits: the post-update program skips its wait when anything follows the number.
  SetInheritedEnvironment(CLIENT_PROCESS_VARIABLE, std::to_string(CurrentProcessId()));
}

bool StartPostUpdateProgram(CPatchContext& context) {
  // The worker may be in the middle of a file: let it finish and begin no other.
  const bool newPatcherInstalled = context.installs->StopInstalls();
  // Installs have been stopped even when this returns false; a new patcher reported by that stop
  // counts although selfUpdateReady is still 0.
  if (!context.cancelPending || (context.selfUpdateReady == 0 && !newPatcherInstalled))
    return false;
  const std::string program = FindPostUpdateProgram();
  if (program.empty()) {
    AfxMessageBox("Error rvq.mpr", BOX_OK | BOX_ICON_ERROR);
    return false;
  }
  return StartProgram(program, {});
}
