#include "patch/patch_worker.h"

#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>

#include "app/patch_context.h"
#include "patch/context_mediators.h"
#include "patch/download_ahead.h"
#include "patch/download_folder.h"
#include "patch/give_up_boxes.h"
#include "patch/install_ledger.h"
#include "patch/leftover_files.h"
#include "patch/object_sources.h"
#include "platform/message/message_box.h"
#include "platform/process/spawn.h"
#include "res/string_table.h"

namespace {

constexpr const char* LOGIN_PROGRAM = "./kelda_login.mpr";

// Shows why the run will not update: the download folder is a link.
void ShowDownloadFolderIsLink() {
  char text[256];
  LoadStringText(IDS_TEMP_IS_LINK, text, sizeof text);
  AfxMessageBox(text, BOX_OK | BOX_ICON_ERROR);
}

void RunPatch(CPatchContext& context) {
  const ExactTime runStart = CoarseWallClock();
  // Downloads would be written through the link and its target emptied at the end: the run
  // ends as one that cannot reach its manifest, without a request.
  if (DownloadFolderIsLink()) {
    ShowDownloadFolderIsLink();
    LaunchLoginProgram(context);
    return;
  }
  bool readToEnd = false;
  // Without flushes, each file is renamed where it was written.
  context.installs->renameInBackground = context.installs->FlushesInstalls();
  context.transfer.Reset();
  context.OpenManifest();
  // Downloads only: the manifest and its signature came from the chosen server alone.
  context.objectSources = std::make_shared<ObjectSources>(
      context.updateServerLines, std::size(context.updateServerLines), context.fileUrlFormat,
      *context.options.clock, context.options.internetTimeouts, context.options.caFile);
  {
    ContextAheadMediator mediator(context);
    std::unique_ptr<DownloadAhead> ahead;
    // `--verify` decides by content what to download, which the look ahead cannot judge.
    if (context.options.aheadConnections > 0 && !context.options.verifyContent) {
      ahead = std::make_unique<DownloadAhead>(mediator, context.options.aheadConnections,
                                              context.options.aheadMemory);
    }
    context.downloadAhead = ahead.get();
    struct Withdraw {
      CPatchContext& context;
      ~Withdraw() {
        context.downloadAhead = nullptr;
        context.objectSources.reset();
      }
    } withdraw{context};
    while (!context.manifestDone) {
      context.cancel.WaitWhilePending();
      if (context.ProcessNextEntry() == 0) {
        readToEnd = context.manifestDone;
        context.manifestDone = true;
        break;
      }
    }
  }

  if (context.mainDialog != nullptr) context.mainDialog->UpdateWindow();
  const bool allInPlace = context.installs->FinishInstalls();
  context.installs->renameInBackground = false;

  // The post-update program replaces the client with the new patcher: only once it has its name.
  // A new patcher that did not get it ends the run as one that could not be downloaded.
  if (context.state == STATE_SELF_UPDATE && !allInPlace) context.state = STATE_DOWNLOAD_FAILED;
  if (context.state == STATE_SELF_UPDATE) {
    context.selfUpdateReady = 1;
    context.CloseManifest();
    if (ProgressView* view = context.progressDialog.load()) view->PostCloseRequest();
    return;
  }
  // Every entry is current: no download in the folder is needed any more, not even one that a
  // killed run left. Newer ones belong to another run that is still going.
  if (readToEnd && context.state == STATE_PATCHING)
    RemoveDownloadsWrittenBefore(DOWNLOAD_FOLDER, runStart);
  // The player learns what was not brought up to date before the game starts without it.
  ShowGivenUp(context.giveUp);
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
  context.installs->FinishInstalls();
  // The argument goes to the program as one entry of its argument vector, exactly as chosen.
  StartProgram(LOGIN_PROGRAM, {std::string("-") + context.launchArgument});
  if (ProgressView* view = context.progressDialog.load()) view->PostCloseRequest();
}
