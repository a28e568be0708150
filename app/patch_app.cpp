#include "app/patch_app.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/patch_context.h"
#include "app/patch_dlg.h"
#include "app/post_update.h"
#include "platform/text/gbk.h"
#include "platform/ui/desktop_message_presenter.h"
#include "platform/ui/display_kind.h"
#include "platform/ui/top_level_window.h"
#include "res/string_table.h"

wxIMPLEMENT_APP_NO_MAIN(CPatchApp);

namespace {

// The lock's name: the title, as on a display the title is the key, and the compositor, as
// copies on two compositors see nothing of each other.
std::string SingleCopyName(const std::string& utf8Title) {
  const char* compositor = std::getenv("WAYLAND_DISPLAY");
  const std::string key = utf8Title + '\n' + (compositor != nullptr ? compositor : "");
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : key) hash = (hash ^ c) * 0x100000001b3ull;
  char name[32];
  std::snprintf(name, sizeof name, "patch-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

bool CPatchApp::OnInit() {
  InstallDesktopMessagePresenter();
  InitInstance();
  ExitInstance();
  return false;
}

bool CPatchApp::InitInstance() {
  char title[256];
  LoadStringText(IDS_TITLE, title, sizeof title);
  const std::string utf8Title = GbkToUtf8Lossy(title);
  if (CanSearchOtherWindows()) {
    if (RaiseWindowWithTitle(utf8Title)) return false;
  } else {
    switch (SingleCopyLock::Claim(SingleCopyLock::PrivateRuntimeFolder(), SingleCopyName(utf8Title),
                                  &singleCopy_)) {
      case SingleCopyLock::Outcome::FIRST:
        singleCopy_->Serve([utf8Title] {
          wxTheApp->CallAfter([utf8Title] { ShowOwnWindowWithTitle(utf8Title); });
        });
        break;
      case SingleCopyLock::Outcome::HANDED_OVER:
        return false;
      case SingleCopyLock::Outcome::HELD:
        // A copy runs but does not answer (it may hang): a second run in the same folder would
        // be worse than none.
        std::fprintf(stderr, "patch.exe: another copy is running and did not answer\n");
        return false;
      case SingleCopyLock::Outcome::UNAVAILABLE:
        std::fprintf(stderr,
                     "patch.exe: no private XDG_RUNTIME_DIR: other copies cannot be "
                     "found\n");
        break;
    }
  }

  CPatchDlg mainWindow(nullptr);
  SetTopWindow(&mainWindow);
  mainWindow.DoModal();
  SetTopWindow(nullptr);
  return false;
}

int CPatchApp::ExitInstance() {
  // The windows are destroyed on this side, but their ends may still wait in the connection's
  // buffer: the display is brought up to date before another program can look at it.
  SyncToolkitDisplay();
  // Released before the post-update program starts: it may start a new copy.
  singleCopy_.reset();
  // Also waits for a game file being written, when nothing is to be started.
  StartPostUpdateProgram(theContext);
  return 0;
}
