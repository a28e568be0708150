// patch.exe: the update client a player starts in the game folder.
#include <wx/app.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/display_backend.h"
#include "app/patch_app.h"
#include "app/patch_context.h"
#include "app/post_update.h"
#include "app/rate_file.h"
#include "patch/install_ledger.h"
#include "patch/rate_limiter.h"
#include "patch_version.h"
#include "platform/process/own_program.h"
#include "platform/text/gbk.h"
#include "platform/ui/display_kind.h"
#include "res/string_table.h"

namespace {

constexpr int EXIT_NO_DISPLAY = 1;
constexpr int EXIT_BAD_OPTION = 2;

// A failed check of the toolkit is a fault to find, but a player cannot act on it: it is written
// out instead of stopping the program with a box of its own.
void ReportAssertion(const wxString& file, int line, const wxString& function,
                     const wxString& condition, const wxString& message) {
  std::fprintf(stderr, "patch.exe: toolkit check failed: %s (%s) in %s at %s:%d\n",
               condition.utf8_string().c_str(), message.utf8_string().c_str(),
               function.utf8_string().c_str(), file.utf8_string().c_str(), line);
}

// The player's text for what was wrong (UTF-8), `given` as it was written.
std::string BadOptionText(const std::string& given) {
  const std::string format = LoadStringUtf8(IDS_BAD_OPTION);
  const size_t at = format.find("%s");
  if (at == std::string::npos) return format;
  return format.substr(0, at) + given + format.substr(at + 2);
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
  const std::vector<std::string> args(argv + 1, argv + argc);
  const CommandLine line = ParseCommandLine(args);
  if (line.help) {
    std::fputs(LoadStringUtf8(IDS_USAGE).c_str(), stdout);
    return 0;
  }
  AnnounceClientProcess();
  const char* environmentRate = std::getenv("PATCH_MAX_RATE");
  // A cap on the download rate for players who share their line; the options dialog's when
  // neither the command line nor the environment gives one.
  const RateSetting rate = RateFromOptions(args, environmentRate);
  std::string wrong;
  if (!line.wrong.empty()) {
    wrong = line.wrong;
  } else if (!rate.error.empty()) {
    wrong = line.maxRate ? "--max-rate " + *line.maxRate
                         : std::string("PATCH_MAX_RATE=") + environmentRate;
  }
  theContext.options.rateGivenAtStart =
      line.maxRate.has_value() || (environmentRate != nullptr && environmentRate[0] != '\0');
  if (wrong.empty()) {
    const std::optional<uint64_t> kept =
        theContext.options.rateGivenAtStart ? std::nullopt : ReadRateFile();
    theContext.options.rateLimiter->SetRate(kept ? *kept : rate.rate);
    theContext.options.verifyContent = line.verify;
  }
  // The toolkit ends the process through exit() when it loses the display, past the exit of the
  // application; a game file being written is finished all the same.
  std::atexit([] { theContext.installs->StopInstalls(); });
  wxSetAssertHandler(ReportAssertion);
  RestrictToolkitBackend(DisplayBackendName(ChooseDisplayBackendFromEnvironment()));
  // The toolkit gets none of the client's own options.
  char* toolkitArgs[] = {argv[0], nullptr};
  int toolkitCount = 1;
  char** toolkitArgv = toolkitArgs;

  if (!wrong.empty()) {
    const std::string text = BadOptionText(wrong);
    std::fprintf(stderr, "patch.exe: %s\n", text.c_str());
    if (!OpenToolkitDisplay(&toolkitCount, &toolkitArgv)) return EXIT_BAD_OPTION;
    auto* app = new CPatchApp;
    // An argument the player's code page cannot show is left out of the box.
    std::optional<std::string> gbk = Utf8ToGbk(text);
    if (!gbk) gbk = Utf8ToGbk(BadOptionText("?"));
    app->RefuseToStart(gbk ? *gbk : std::string("?"));
    wxApp::SetInstance(app);
    wxEntry(toolkitCount, toolkitArgv);
    return EXIT_BAD_OPTION;
  }
  if (!OpenToolkitDisplay(&toolkitCount, &toolkitArgv)) {
    std::fprintf(stderr,
                 "patch.exe: no display to open (DISPLAY or WAYLAND_DISPLAY names none that "
                 "answers): the update client runs on a desktop\n");
    return EXIT_NO_DISPLAY;
  }
  if (theContext.options.verifyContent && !theContext.options.Signed()) {
    std::fprintf(stderr,
                 "patch.exe: --verify compares with the manifest's hashes, which this client "
                 "cannot authenticate (it was built without trusted keys)\n");
  }
  wxApp::SetInstance(new CPatchApp);
  wxEntry(toolkitCount, toolkitArgv);
  // Threads of the run may still wait (a held worker, a loader on a slow server); the process
  // ends here without tearing down what they use. No game file is being written: the exit has
  // waited for that.
  std::fflush(nullptr);
  EndProcessNow(0);
}
