// One headless update by the real engine, for the fault campaign: the patch worker on its own
// thread, as the progress dialog starts it, with every message box the core shows printed.
//   fault_run BASE_URL GAME_FOLDER [--pause-scale=N] [--stall-ms=N] [--connect-ms=N]
//                                  [--ca-file=PEM] [--argument=TEXT] [--trusted-key=PUB]...
//                                  [--game-id=ID] [--verify] [--lists=LISTS_URL]
// BASE_URL is the update server's base URL with its closing "/". Each box is printed as it
// is shown, one line "box: ICON TEXT" (UTF-8) on standard output, and answered OK; the last line
// is "end: state=N entries=N". --pause-scale=N runs the retry pauses N times faster;
// --stall-ms and --connect-ms shorten the HTTP layer's time-outs (both as the client has them
// when not given). --trusted-key makes it a client that checks signatures against the public
// key in that file (as one built with that key would), for the game of --game-id; --verify
// compares by content hash.
// --lists first loads LISTS_URL "patchlist.txt" and "serverlist.txt" as the main window's loader
// does and prints "lists: ok=0|1 rows=N servers=N"; without OK, or without a game server for the
// wizard to offer, the player cannot go on and the run ends; otherwise the first game server's
// argument is the one chosen.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/patch_context.h"
#include "lists/game_server_list.h"
#include "lists/list_loader.h"
#include "patch/patch_worker.h"
#include "platform/crypto/ed25519.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "tests/support/headless_engine.h"

namespace {

class PrintingPresenter : public MessagePresenter {
 public:
  int Show(const std::string& gbkText, unsigned type) override {
    const char* icon = "none";
    switch (type & BOX_ICON_MASK) {
      case BOX_ICON_ERROR:
        icon = "error";
        break;
      case BOX_ICON_WARNING:
        icon = "warning";
        break;
      case BOX_ICON_QUESTION:
        icon = "question";
        break;
      case BOX_ICON_INFORMATION:
        icon = "information";
        break;
      default:
        break;
    }
    std::string text = GbkToUtf8Lossy(gbkText);
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("box: %s %s\n", icon, text.c_str());
    std::fflush(stdout);
    return (type & BOX_BUTTON_MASK) == BOX_YES_NO ? BOX_ID_YES : BOX_ID_OK;
  }

 private:
  std::mutex mutex_;
};

class CountingMainView : public MainView {
 public:
  void EnableOk() override { ++okEnabled; }
  void UpdateWindow() override {}
  std::atomic<int> okEnabled{0};
};

const char* OptionValue(const char* arg, const char* name) {
  const size_t length = std::strlen(name);
  return std::strncmp(arg, name, length) == 0 ? arg + length : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s BASE_URL GAME_FOLDER [--pause-scale=N] [--stall-ms=N] "
        "[--connect-ms=N] [--ca-file=PEM] [--argument=TEXT] [--trusted-key=PUB] [--game-id=ID] "
        "[--verify] [--lists=LISTS_URL]\n",
        argv[0]);
    return 2;
  }
  CPatchContext& context = theContext;
  uint32_t pauseScale = 1;
  std::string argument = "faults";
  std::string listsUrl;
  for (int i = 3; i < argc; ++i) {
    if (const char* v = OptionValue(argv[i], "--pause-scale=")) {
      pauseScale = static_cast<uint32_t>(std::max(1, std::atoi(v)));
    } else if (const char* v = OptionValue(argv[i], "--stall-ms=")) {
      context.options.internetTimeouts.stall = std::chrono::milliseconds(std::atol(v));
    } else if (const char* v = OptionValue(argv[i], "--connect-ms=")) {
      context.options.internetTimeouts.connect = std::chrono::milliseconds(std::atol(v));
    } else if (const char* v = OptionValue(argv[i], "--ca-file=")) {
      context.options.caFile = v;
    } else if (const char* v = OptionValue(argv[i], "--argument=")) {
      argument = v;
    } else if (const char* v = OptionValue(argv[i], "--trusted-key=")) {
      std::ifstream in(v);
      std::stringstream text;
      text << in.rdbuf();
      const std::optional<Ed25519PublicKey> key = ParsePublicKeyText(text.str());
      if (!key) {
        std::fprintf(stderr, "no public key in %s\n", v);
        return 2;
      }
      context.options.trustedKeys.push_back(*key);
    } else if (const char* v = OptionValue(argv[i], "--game-id=")) {
      context.options.gameId = v;
    } else if (const char* v = OptionValue(argv[i], "--lists=")) {
      listsUrl = v;
    } else if (std::strcmp(argv[i], "--verify") == 0) {
      context.options.verifyContent = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::filesystem::create_directories(argv[2]);
  std::filesystem::current_path(argv[2]);
  std::filesystem::create_directories("Temp");

  PrintingPresenter presenter;
  SetMessagePresenter(&presenter);
  NoOpView view;
  ScaledClock clock(pauseScale);
  std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst", argv[1]);
  std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", argv[1]);
  std::snprintf(context.launchArgument, sizeof context.launchArgument, "%s", argument.c_str());
  CountingMainView mainView;
  if (!listsUrl.empty()) {
    std::snprintf(context.updateListUrl, sizeof context.updateListUrl, "%spatchlist.txt",
                  listsUrl.c_str());
    std::snprintf(context.gameListUrl, sizeof context.gameListUrl, "%sserverlist.txt",
                  listsUrl.c_str());
    context.mainDialog = &mainView;
    ListLoaderThread(&context);
    int rows = 0;
    while (rows < 100 && context.updateServerLines[rows][0] != '\0') ++rows;
    static RegionRecord regions[MAX_REGIONS] = {};
    ParseGameServerList(context.commandLine, regions);
    int servers = 0;
    for (const auto& region : regions) {
      for (const auto& server : region.serverArgs) servers += server[0] != '\0' ? 1 : 0;
    }
    std::printf("lists: ok=%d rows=%d servers=%d\n", mainView.okEnabled.load(), rows, servers);
    if (servers > 0) {
      std::snprintf(context.launchArgument, sizeof context.launchArgument, "%s",
                    regions[0].serverArgs[0]);
    }
    if (mainView.okEnabled == 0 || servers == 0) {
      std::printf("end: state=%d entries=%u\n", context.state.load(), context.doneEntries);
      return 0;
    }
  }
  context.progressDialog = &view;
  context.options.clock = &clock;
  context.state = STATE_PATCHING;

  // The worker's own thread procedure on a thread of its own, as the progress dialog runs it.
  std::thread worker(PatchWorkerThread, nullptr);
  worker.join();
  std::printf("end: state=%d entries=%u\n", context.state.load(), context.doneEntries);
  return 0;
}
