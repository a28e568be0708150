#include "patch/patch_worker.h"

#include <cstdio>
#include <exception>

#include "app/patch_context.h"
#include "platform/process/spawn.h"

namespace {

constexpr const char* LOGIN_PROGRAM = "./kelda_login.mpr";

void RunPatch(CPatchContext& context) {
  context.renameInBackground = true;
  context.OpenManifest();
  while (!context.manifestDone) {
    context.WaitWhileCancelPending();
    if (context.ProcessNextEntry() == 0) {
      context.manifestDone = true;
      break;
    }
  }

  if (context.mainDialog != nullptr) context.mainDialog->UpdateWindow();
  context.FinishInstalls();
  context.renameInBackground = false;

  if (context.state == STATE_SELF_UPDATE) {
    context.selfUpdateReady = 1;
    context.CloseManifest();
    if (ProgressView* view = context.progressDialog.load()) view->PostCloseRequest();
    return;
  }
  context.state = STATE_LAUNCHING;
  LaunchLoginProgram(context);
}

}  // namespace

unsigned PatchWorkerThread(void* /*parameter*/) {
  try {
    RunPatch(theContext);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "patch worker: %s\n", e.what());
  }
  return 0;
}

unsigned RunPatchWorker(CPatchContext& context) {
  RunPatch(context);
  return 0;
}

void LaunchLoginProgram(CPatchContext& context) {
  std::snprintf(context.commandLine, sizeof context.commandLine, ".\\kelda_login.mpr -%s",
                context.launchArgument);
  context.state = STATE_LAUNCHING;
  // The login program may read what the run installed (this is also the launch from the dialog's
  // hidden button).
  context.FinishInstalls();
  // The argument goes to the program as one entry of its argument vector, exactly as chosen.
  StartProgram(LOGIN_PROGRAM, {std::string("-") + context.launchArgument});
  if (ProgressView* view = context.progressDialog.load()) view->PostCloseRequest();
}
