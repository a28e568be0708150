// Runs one update with the real progress dialog, as a player sees it, and reports its time.
//   update_window_run BASE_URL GAME_FOLDER      (needs a display; the bench runs it under Xvfb)
// Prints one line of JSON: wall seconds, entries dealt with, final state.
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/patch_context.h"
#include "platform/ui/desktop_message_presenter.h"
#include "progress/patch_start_dlg.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BASE_URL GAME_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1];
  std::filesystem::create_directories(argv[2]);
  std::filesystem::current_path(argv[2]);
  wxApp::SetInstance(new wxApp);
  int wxArgc = 1;
  if (!wxEntryStart(wxArgc, argv)) {
    std::fprintf(stderr, "cannot start the user interface (is DISPLAY set?)\n");
    return 1;
  }
  InstallDesktopMessagePresenter();
  std::snprintf(theContext.manifestUrl, sizeof theContext.manifestUrl, "%sUpdate.lst",
                base.c_str());
  std::snprintf(theContext.fileUrlFormat, sizeof theContext.fileUrlFormat, "%s%%s", base.c_str());
  std::snprintf(theContext.launchArgument, sizeof theContext.launchArgument, "bench");
  theContext.state = STATE_PATCHING;

  const auto start = std::chrono::steady_clock::now();
  {
    CPatchStartDlg dialog(nullptr);
    dialog.DoModal();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"wall\": %.6f, \"entries\": %u, \"state\": %d}\n", wall, theContext.doneEntries,
              theContext.state.load());
  std::fflush(stdout);
  wxEntryCleanup();
  return 0;
}
