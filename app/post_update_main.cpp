// rvq.mpr: started by the client as it exits after a self-update. It waits for that client to
// end, puts the new client ("patch.exx") in the place of the old one ("patch.exe") and starts
// it, so that the player's update goes on by itself. Whatever fails leaves the old client as it
// was, and a box says why.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/display_backend.h"
#include "app/self_replace.h"
#include "platform/message/message_box.h"
#include "platform/process/process_end.h"
#include "platform/process/spawn.h"
#include "platform/ui/desktop_message_presenter.h"
#include "platform/ui/display_kind.h"
#include "res/string_table.h"

namespace {

// The client has begun to end when it starts this program; it needs a moment for its last
// file and its windows.
constexpr uint32_t CLIENT_END_WAIT_MS = 30000;

int Fail(unsigned id, const char* detail = nullptr) {
  char format[512];
  LoadStringText(id, format, sizeof format);
  char text[1024];
  std::snprintf(text, sizeof text, format, detail != nullptr ? detail : "");
  AfxMessageBox(text, BOX_OK | BOX_ICON_ERROR);
  return 1;
}

int ReplaceAndRestart() {
  if (const char* client = std::getenv(CLIENT_PROCESS_VARIABLE)) {
    char* end = nullptr;
    const long long pid = std::strtoll(client, &end, 10);
    if (end != client && *end == '\0' && !WaitForProcessEnd(pid, CLIENT_END_WAIT_MS)) {
      return Fail(IDS_SELF_UPDATE_CLIENT_RUNNING);
    }
  }
  const ReplacementResult result = ReplacePatcher(".");
  switch (result.outcome) {
    case PatcherReplacement::REPLACED:
      break;
    case PatcherReplacement::NO_NEW_PATCHER:
      return Fail(IDS_SELF_UPDATE_NO_NEW_PATCHER);
    case PatcherReplacement::NOT_A_FILE:
      return Fail(IDS_SELF_UPDATE_NOT_A_FILE);
    case PatcherReplacement::FAILED:
      return Fail(IDS_SELF_UPDATE_FAILED, std::strerror(result.error));
  }
  if (!StartProgram("./patch.exe", {})) return Fail(IDS_SELF_UPDATE_START_FAILED);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RestrictToolkitBackend(DisplayBackendName(ChooseDisplayBackendFromEnvironment()));
  // Without a display the boxes' texts go to standard error; the work is the same.
  wxApp::SetInstance(new wxApp);
  wxInitializer toolkit(argc, argv);
  if (toolkit.IsOk()) InstallDesktopMessagePresenter();
  const int status = ReplaceAndRestart();
  std::fflush(nullptr);
  return status;
}
