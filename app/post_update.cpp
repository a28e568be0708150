#include "app/post_update.h"

#include <unistd.h>

#include <climits>

#include "app/patch_context.h"
#include "patch/install_ledger.h"
#include "platform/message/message_box.h"
#include "platform/process/spawn.h"

namespace {

constexpr const char* POST_UPDATE_PROGRAM = "rvq.mpr";

std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

std::string FindPostUpdateProgram() {
  const std::string besideProgram = ProgramFolder() + POST_UPDATE_PROGRAM;
  if (access(besideProgram.c_str(), F_OK) == 0) return besideProgram;
  const std::string inWorkingFolder = std::string("./") + POST_UPDATE_PROGRAM;
  if (access(inWorkingFolder.c_str(), F_OK) == 0) return inWorkingFolder;
  return std::string();
}

bool StartPostUpdateProgram(CPatchContext& context) {
  // The worker may be in the middle of a file: let it finish and begin no other.
  const bool newPatcherInstalled = context.installs->StopInstalls();
  if (!context.cancelPending || (context.selfUpdateReady == 0 && !newPatcherInstalled)) return false;
  const std::string program = FindPostUpdateProgram();
  if (program.empty()) {
    AfxMessageBox("Error rvq.mpr", MB_OK | MB_ICONERROR);
    return false;
  }
  return StartProgram(program, {});
}
