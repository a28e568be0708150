// patch.exe: the update client a player starts in the game folder.
#include <wx/app.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/display_backend.h"
#include "app/patch_app.h"
#include "app/patch_context.h"
#include "app/post_update.h"
#include "patch/install_ledger.h"
#include "patch/rate_limiter.h"
#include "patch_version.h"
#include "platform/process/own_program.h"
#include "platform/ui/display_kind.h"

namespace {

// A failed check of the toolkit is a fault to find, but a player cannot act on it: it is written
// out instead of stopping the program with a box of its own.
void ReportAssertion(const wxString& file, int line, const wxString& function,
                     const wxString& condition, const wxString& message) {
  std::fprintf(stderr, "patch.exe: toolkit check failed: %s (%s) in %s at %s:%d\n",
               condition.utf8_string().c_str(), message.utf8_string().c_str(),
               function.utf8_string().c_str(), file.utf8_string().c_str(), line);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the toolkit starts: it needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("patch.exe %s\n", PATCH_VERSION);
      return 0;
    }
  }
  AnnounceClientProcess();
  // A cap on the download rate for players who share their line.
  const RateSetting rate = RateFromOptions(std::vector<std::string>(argv + 1, argv + argc),
                                           std::getenv("PATCH_MAX_RATE"));
  if (!rate.error.empty()) {
    std::fprintf(stderr, "patch.exe: %s\n", rate.error.c_str());
    return 2;
  }
  theContext.options.rateLimiter->SetRate(rate.rate);
  // The toolkit ends the process through exit() when it loses the display, past the exit of the
  // application; a game file being written is finished all the same.
  std::atexit([] { theContext.installs->StopInstalls(); });
  wxSetAssertHandler(ReportAssertion);
  RestrictToolkitBackend(DisplayBackendName(ChooseDisplayBackendFromEnvironment()));
  // `--verify` is the client's own option; the toolkit gets the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verify") == 0) {
      theContext.options.verifyContent = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  if (theContext.options.verifyContent && !theContext.options.Signed()) {
    std::fprintf(stderr,
                 "patch.exe: --verify compares with the manifest's hashes, which this client "
                 "cannot authenticate (it was built without trusted keys)\n");
  }
  wxApp::SetInstance(new CPatchApp);
  wxEntry(argc, argv);
  // Threads of the run may still wait (a held worker, a loader on a slow server); the process
  // ends here without tearing down what they use. No game file is being written: the exit has
  // waited for that.
  std::fflush(nullptr);
  EndProcessNow(0);
}
