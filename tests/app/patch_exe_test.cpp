// The program itself: patch.exe started as a player starts it, in a game folder of its own, and
// watched and driven from outside through the display. The update host is a local test server:
// the program's compiled-in host stays, and its requests (libcurl's and the news page's) reach
// the server as their proxy, which answers for any host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/patch_context.h"
#include "app/patch_dlg.h"
#include "lists/select_dlg.h"
#include "res/resource_ids.h"
#include "tests/app/user_script.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_test_support.h"

// After the others: its macros (None, Bool, ...) would change what they declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string TITLE = "《Tarvenhold》自动更新";
// The message boxes' caption: the program's name without its extension.
const std::string BOX_TITLE = "patch";

const char NEWS_PAGE[] =
    "<html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:#1e2a44\">"
    "<div style=\"background:#c83c1e;color:#ffffff;font:bold 28px sans-serif;padding:12px\">"
    "Tarvenhold news</div>"
    "<p style=\"color:#ffd070;font:16px sans-serif;padding:0 12px\">The northern pass is open."
    "</p><div style=\"margin:12px;width:240px;height:90px;background:#30c040\"></div>"
    "</body></html>";

ScriptedReply Body(std::string body, std::string type = "text/plain") {
  ScriptedReply reply;
  reply.body = std::move(body);
  reply.headers = {{"Content-Type", std::move(type)}};
  return reply;
}

// A window of another program, seen through the display.
struct Seen {
  Window window = 0;
  wxRect rect;  // its client area on the screen
};

Display* XDisplay() { return ObserverDisplay(); }

bool Viewable(Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(XDisplay(), window, &attributes) &&
         attributes.map_state == IsViewable;
}

Seen Look(const std::string& title) {
  Seen seen;
  seen.window = FindShownWindow(title);
  if (seen.window == 0) return seen;
  XWindowAttributes attributes;
  Window child = 0;
  int x = 0;
  int y = 0;
  if (XGetWindowAttributes(XDisplay(), seen.window, &attributes) &&
      XTranslateCoordinates(XDisplay(), seen.window, DefaultRootWindow(XDisplay()), 0, 0, &x, &y,
                            &child)) {
    seen.rect = wxRect(x, y, attributes.width, attributes.height);
  }
  return seen;
}

// The window that has the keyboard focus.
Window Focused() {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(XDisplay(), &window, &revert);
  return window;
}

// Position of `window` in the stacking order of the root's children, bottom 0; -1 when absent.
int StackPosition(Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int position = -1;
  if (XQueryTree(XDisplay(), DefaultRootWindow(XDisplay()), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == window) position = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
  }
  return position;
}

// Records the windows mapped on the display while it exists, each with its title read at once
// (a message box is gone by the time a test could look). Its own connection and thread.
class MapWatch {
 public:
  MapWatch() : display_(XOpenDisplay(nullptr)) {
    // Errors on this connection are ignored from now on.
    ObserverDisplay();
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { Watch(); });
  }
  ~MapWatch() {
    const char byte = 0;
    if (write(stop_[1], &byte, 1) != 1) std::abort();
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    XCloseDisplay(display_);
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  std::vector<std::string> Mapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapped_;
  }

 private:
  void Watch() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != MapNotify) continue;
        std::string title = WindowTitle(display_, event.xmap.window);
        std::lock_guard<std::mutex> lock(mutex_);
        mapped_.push_back(std::move(title));
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  Display* display_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> mapped_;
};

size_t CountOf(const std::vector<std::string>& titles, const std::string& title) {
  return static_cast<size_t>(std::count(titles.begin(), titles.end(), title));
}

// Where a person clicks, measured on windows of the same templates made (not shown) in this
// process, whose fonts and layout are the program's: offsets into a window's client area.
struct Targets {
  wxPoint mainOk;
  wxRect news;
  wxPoint firstListItem;
};

Targets MeasureTargets() {
  Targets targets;
  {
    CPatchDlg main;
    targets.mainOk =
        main.GetDlgItem(IDC_OK)->GetRect().GetPosition() +
        wxPoint(main.GetDlgItem(IDC_OK)->GetSize().x / 2, main.GetDlgItem(IDC_OK)->GetSize().y / 2);
    targets.news = main.GetDlgItem(IDC_NEWS_BROWSER)->GetRect();
  }
  {
    std::snprintf(theContext.updateServerLines[0], sizeof theContext.updateServerLines[0],
                  "Local http://patch.example.com/up/\n");
    CSelectDlg wizard;
    wizard.OnInitDialog();
    wxRect item;
    wizard.serverList->GetItemRect(0, item, wxLIST_RECT_LABEL);
    const wxPoint list =
        wizard.serverList->GetPosition() + wizard.serverList->GetClientAreaOrigin();
    targets.firstListItem = list + item.GetPosition() + wxPoint(item.width / 2, item.height / 2);
    std::memset(theContext.updateServerLines[0], 0, sizeof theContext.updateServerLines[0]);
  }
  return targets;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether a process runs the program at `path` (a copy of the recorder not yet done).
bool Running(const std::string& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && exe == path) return true;
  }
  return false;
}

class PatchExeTest : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    // The game folder as a player has it: the program in it, and nothing else yet.
    fs::copy_file(PATCH_EXE, "patch.exe");
    server_.Script("/patchinfo/public.htm", Body(NEWS_PAGE, "text/html"));
    server_.Script("/patchinfo/patchlist.txt", Body("Local http://patch.example.com/up/\n"));
    server_.Script("/patchinfo/serverlist.txt", Body("-\nNorth 1\nFrost -frost\n-\n"));
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        ADD_FAILURE() << "patch.exe " << pid << " still ran at the end";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    WorkingFolderTest::TearDown();
  }

  // A stand-in for a program patch.exe starts, under `name` in the game folder.
  static void PlaceRecorder(const std::string& name) { fs::copy_file(START_RECORDER, name); }

  // The host's update server, built by the publisher's tool from a release of `files` (name,
  // content).
  void PublishRelease(const std::vector<std::pair<std::string, std::string>>& files) {
    TempFolder release;
    for (const auto& [name, content] : files) WriteFile(release.Path() + "/" + name, content);
    const std::string out = host_.Path() + "/up";
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(MKPATCH_EXE, MKPATCH_EXE, "build", release.Path().c_str(), out.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mkpatch failed";
    server_.ServeFolder("/up/", out);
  }

  // Starts ./patch.exe in the game folder with `args`, its requests going to the test server;
  // without `display`, with no display named at all.
  pid_t Start(const std::vector<std::string>& args = {}, bool display = true) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable = *entry;
      if (variable.rfind("no_proxy=", 0) == 0 || variable.rfind("NO_PROXY=", 0) == 0) continue;
      if (!display &&
          (variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY=")))
        continue;
      environment.push_back(variable);
    }
    environment.push_back("http_proxy=http://127.0.0.1:" + std::to_string(server_.Port()));
    // The news page's engine keeps a cache and settings of its own: fresh ones for every run.
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      environment.push_back(std::string(name) + "=" + logs_.Path() + "/" + name);
    }
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string output = logs_.Path() + "/" + std::to_string(started_.size()) + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) {
        dup2(err, 1);
        dup2(err, 2);
      }
      char program[] = "./patch.exe";
      std::vector<std::string> given = args;
      std::vector<char*> argv = {program};
      for (std::string& arg : given) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execve(program, argv.data(), envp.data());
      _exit(127);
    }
    started_.push_back(pid);
    errorFiles_.push_back(output);
    return pid;
  }

  // Waits for `pid` to end; its exit status, or nullopt when it did not end in time.
  static std::optional<int> WaitForEnd(pid_t pid, std::chrono::seconds limit = 60s) {
    int status = 0;
    bool ended = false;
    // Asked more than once: the process is reaped only the first time it has ended.
    RunEventLoopUntil([&] { return ended = ended || waitpid(pid, &status, WNOHANG) == pid; },
                      limit);
    if (!ended) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Waits until the main window is shown and shows the news page: the green block of the page
  // stands in its place.
  Seen WaitForMainWindowWithNews() {
    Seen main;
    EXPECT_TRUE(RunEventLoopUntil([&] { return (main = Look(TITLE)).window != 0; }))
        << "no main window";
    const wxRect news(main.rect.GetPosition() + targets_.news.GetPosition(),
                      targets_.news.GetSize());
    EXPECT_TRUE(RunEventLoopUntil([&] { return GreenPixels(news) > 5000; }))
        << "the news page did not show: " << GreenPixels(news) << " pixels of its block";
    return main;
  }

  static int GreenPixels(const wxRect& area) {
    const wxImage shot = CaptureScreen(area);
    int count = 0;
    for (int y = 0; y < shot.GetHeight(); ++y) {
      for (int x = 0; x < shot.GetWidth(); ++x) {
        count +=
            shot.GetRed(x, y) == 0x30 && shot.GetGreen(x, y) == 0xc0 && shot.GetBlue(x, y) == 0x40;
      }
    }
    return count;
  }

  // OK is clicked until the main window goes: it is enabled only once the lists are in, and
  // nothing outside the program tells when that is.
  void PressOk(const Seen& main) {
    EXPECT_TRUE(RunEventLoopUntil([&] {
      if (!Viewable(main.window)) return true;
      ClickAt(main.rect.GetPosition() + targets_.mainOk);
      return RunEventLoopUntil([&] { return !Viewable(main.window); }, 500ms);
    })) << "OK never took";
  }

  // Steps 1 to 3 of the wizard by double clicks on the first item of each list.
  void ChooseFirstOfEachList() {
    Seen wizard;
    ASSERT_TRUE(RunEventLoopUntil([&] { return (wizard = Look(TITLE)).window != 0; }))
        << "no wizard";
    const wxPoint item = wizard.rect.GetPosition() + targets_.firstListItem;
    for (int step = 0; step < 3; ++step) {
      const wxImage before = CaptureScreen(wizard.rect);
      // A few pixels apart, so that the toolkit never joins two double clicks into a triple.
      DoubleClickAt(item + wxPoint(8 * (step - 1), 0));
      if (step < 2) {
        EXPECT_TRUE(RunEventLoopUntil([&] {
          const wxImage now = CaptureScreen(wizard.rect);
          return std::memcmp(now.GetData(), before.GetData(),
                             static_cast<size_t>(now.GetWidth() * now.GetHeight() * 3)) != 0;
        })) << "step "
            << step + 1 << " did not change";
      }
    }
  }

  // Waits until every copy of the recorder `name` has written its line; then its lines.
  std::vector<std::string> Runs(const std::string& name) {
    const std::string path = Folder() + "/" + name;
    EXPECT_TRUE(RunEventLoopUntil([&] { return !Running(path); }));
    return FileExists(name + "-runs") ? Lines(name + "-runs") : std::vector<std::string>{};
  }
  // The runs of a program that is expected to have been started: patch.exe may end before the
  // program it started has written its line (a slow machine), so the line is waited for first.
  // The recorder creates the file before it writes its line in one piece: a file that exists may
  // still be empty.
  std::vector<std::string> RunsOfAStartedProgram(const std::string& name) {
    EXPECT_TRUE(RunEventLoopUntil([&] {
      if (!FileExists(name + "-runs")) return false;
      const std::string runs = ReadFile(name + "-runs");
      return !runs.empty() && runs.back() == '\n';
    })) << name
        << " never ran; the last patch.exe wrote: \""
        << (errorFiles_.empty() ? std::string() : ErrorOutput(errorFiles_.size() - 1)) << "\"";
    return Runs(name);
  }

  // A whole run with both started programs played by recorders: a release of one file
  // published, the news answered, the first of each list chosen; the run must end with status 0
  // and leave the file written.
  void RunWithRecorders(const std::string& name, const std::string& content) {
    PublishRelease({{name, content}});
    PlaceRecorder("rvq.mpr");
    PlaceRecorder("kelda_login.mpr");
    const pid_t pid = Start();
    PressOk(WaitForMainWindowWithNews());
    ChooseFirstOfEachList();
    EXPECT_EQ(WaitForEnd(pid), 0) << ErrorOutputOf(pid);
    EXPECT_EQ(ReadFile(name), content);
  }

  std::string ErrorOutput(size_t run) const { return ReadFile(errorFiles_.at(run)); }
  // What a run wrote to its standard error, to explain an exit that was not clean (a sanitizer's
  // report ends up there).
  std::string ErrorOutputOf(pid_t pid) const {
    const auto run = std::find(started_.begin(), started_.end(), pid);
    return run == started_.end() ? std::string() : ErrorOutput(run - started_.begin());
  }

  HttpTestServer server_;
  Targets targets_ = MeasureTargets();
  std::vector<pid_t> started_;
  std::vector<std::string> errorFiles_;
  TempFolder host_;
  TempFolder logs_;
};

// A player leaves at once: the news page from the host was shown (a picture of the window is
// kept under the build folder), Esc asks, Cancel keeps the window, Return (OK) ends the program,
// which starts nothing at its exit.
TEST_F(PatchExeTest, LeavingAtOnceStartsNothing) {
  PlaceRecorder("rvq.mpr");
  PlaceRecorder("kelda_login.mpr");
  MapWatch watch;
  const pid_t pid = Start();
  const Seen main = WaitForMainWindowWithNews();
  fs::create_directories(PATCH_SCREENSHOT_DIR);
  const std::string screenshot = std::string(PATCH_SCREENSHOT_DIR) + "/main_window.png";
  EXPECT_TRUE(CaptureScreen(main.rect).SaveFile(screenshot, wxBITMAP_TYPE_PNG)) << screenshot;
  EXPECT_GE(server_.RequestCount("/patchinfo/public.htm"), 1u);

  EXPECT_TRUE(PressKeyIn(TITLE, "Escape"));
  ASSERT_TRUE(RunEventLoopUntil([] { return FindShownWindow(BOX_TITLE) != 0; })) << "no question";
  // A picture of the question as the player sees it: Chinese buttons whatever the desktop's
  // language. Taken once the box has drawn its buttons (no longer one colour).
  const Seen box = Look(BOX_TITLE);
  wxImage boxShot;
  EXPECT_TRUE(RunEventLoopUntil([&] {
    boxShot = CaptureScreen(box.rect);
    const unsigned char* pixels = boxShot.GetData();
    const size_t size = static_cast<size_t>(boxShot.GetWidth() * boxShot.GetHeight() * 3);
    return size > 3 &&
           std::any_of(pixels, pixels + size, [&](unsigned char v) { return v != pixels[0]; });
  }));
  const std::string boxScreenshot = std::string(PATCH_SCREENSHOT_DIR) + "/exit_confirmation.png";
  EXPECT_TRUE(boxShot.SaveFile(boxScreenshot, wxBITMAP_TYPE_PNG)) << boxScreenshot;
  EXPECT_TRUE(PressKeyIn(BOX_TITLE, "Escape"));
  EXPECT_TRUE(RunEventLoopUntil([] { return FindShownWindow(BOX_TITLE) == 0; }));
  EXPECT_TRUE(Viewable(main.window));

  EXPECT_TRUE(PressKeyIn(TITLE, "Escape"));
  ASSERT_TRUE(RunEventLoopUntil([] { return FindShownWindow(BOX_TITLE) != 0; })) << "no question";
  EXPECT_TRUE(PressKeyIn(BOX_TITLE, "Return"));
  EXPECT_EQ(WaitForEnd(pid), 0) << ErrorOutputOf(pid);
  EXPECT_TRUE(Runs("rvq.mpr").empty());
  EXPECT_TRUE(Runs("kelda_login.mpr").empty());
  EXPECT_EQ(CountOf(watch.Mapped(), BOX_TITLE), 2u);
}

// A second copy started while the first runs finds the first by its title, brings it forward
// and ends without a window of its own and without starting anything.
TEST_F(PatchExeTest, ASecondCopyHandsOverToTheFirst) {
  PlaceRecorder("rvq.mpr");
  const pid_t first = Start();
  const Seen main = WaitForMainWindowWithNews();

  // Another program's window on top of it, with the focus.
  auto* cover =
      new wxFrame(nullptr, wxID_ANY, "cover", main.rect.GetPosition(), main.rect.GetSize());
  cover->Show();
  Seen covering;
  ASSERT_TRUE(RunEventLoopUntil([&] { return (covering = Look("cover")).window != 0; }));
  XRaiseWindow(XDisplay(), covering.window);
  XSetInputFocus(XDisplay(), covering.window, RevertToPointerRoot, CurrentTime);
  XSync(XDisplay(), False);
  ASSERT_GT(StackPosition(covering.window), StackPosition(main.window));
  ASSERT_EQ(Focused(), covering.window);

  MapWatch watch;
  const pid_t second = Start();
  EXPECT_EQ(WaitForEnd(second), 0) << ErrorOutputOf(second);
  EXPECT_TRUE(watch.Mapped().empty()) << "the second copy showed " << watch.Mapped().size()
                                      << " window(s), the first \"" << watch.Mapped()[0] << "\"";
  EXPECT_EQ(Focused(), main.window);
  EXPECT_GT(StackPosition(main.window), StackPosition(covering.window));
  EXPECT_TRUE(Runs("rvq.mpr").empty());
  // Only the first asked for the lists.
  EXPECT_EQ(server_.RequestCount("/patchinfo/patchlist.txt"), 1u);
  cover->Destroy();

  EXPECT_TRUE(PressKeyIn(TITLE, "Escape"));
  ASSERT_TRUE(RunEventLoopUntil([] { return FindShownWindow(BOX_TITLE) != 0; }));
  EXPECT_TRUE(PressKeyIn(BOX_TITLE, "Return"));
  EXPECT_EQ(WaitForEnd(first), 0) << ErrorOutputOf(first);
  EXPECT_TRUE(Runs("rvq.mpr").empty());
}

// A minimised first copy still stops a second one, and is shown again. Minimising unmaps the
// window; without a window manager the test unmaps it itself, as one would.
TEST_F(PatchExeTest, AMinimisedFirstCopyIsFoundAndShownAgain) {
  PlaceRecorder("rvq.mpr");
  const pid_t first = Start();
  const Seen main = WaitForMainWindowWithNews();
  XUnmapWindow(XDisplay(), main.window);
  XSync(XDisplay(), False);
  ASSERT_TRUE(RunEventLoopUntil([&] { return !Viewable(main.window); }));

  const pid_t second = Start();
  EXPECT_EQ(WaitForEnd(second), 0) << ErrorOutputOf(second);
  EXPECT_TRUE(RunEventLoopUntil([&] { return Viewable(main.window); })) << "still minimised";
  // Only the first asked for the lists: the second showed no main window of its own.
  EXPECT_EQ(server_.RequestCount("/patchinfo/patchlist.txt"), 1u);
  EXPECT_TRUE(Runs("rvq.mpr").empty());

  EXPECT_TRUE(PressKeyIn(TITLE, "Escape"));
  ASSERT_TRUE(RunEventLoopUntil([] { return FindShownWindow(BOX_TITLE) != 0; }));
  EXPECT_TRUE(PressKeyIn(BOX_TITLE, "Return"));
  EXPECT_EQ(WaitForEnd(first), 0) << ErrorOutputOf(first);
}

// Any window with the title stops a start, whoever shows it: here one of the test's own.
TEST_F(PatchExeTest, AnUnrelatedWindowWithTheTitleStopsAStart) {
  PlaceRecorder("rvq.mpr");
  auto* impostor =
      new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(TITLE), wxPoint(0, 0), wxSize(300, 200));
  impostor->Show();
  Seen shown;
  ASSERT_TRUE(RunEventLoopUntil([&] { return (shown = Look(TITLE)).window != 0; }));
  XSetInputFocus(XDisplay(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(XDisplay(), False);
  ASSERT_NE(Focused(), shown.window);
  MapWatch watch;
  const pid_t pid = Start();
  EXPECT_EQ(WaitForEnd(pid), 0) << ErrorOutputOf(pid);
  EXPECT_TRUE(watch.Mapped().empty());
  EXPECT_EQ(Focused(), shown.window);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(Runs("rvq.mpr").empty());
  // Destroy() only schedules the frame's end: the next test must not find it.
  impostor->Destroy();
  EXPECT_TRUE(RunEventLoopUntil([] { return FindShownWindow(TITLE) == 0; }));
}

// A whole run that finds a new patcher: it is installed as "patch.exx", the windows close, and
// "rvq.mpr" is started once, with no argument, when no window of the program is left.
TEST_F(PatchExeTest, ASelfUpdateStartsThePostUpdateProgramOnceAfterTheWindows) {
  RunWithRecorders("patch.exx", "the next patcher\n");
  EXPECT_EQ(RunsOfAStartedProgram("rvq.mpr"), std::vector<std::string>{"|windows=0"});
  EXPECT_TRUE(Runs("kelda_login.mpr").empty());
  EXPECT_EQ(ErrorOutput(0).find("Error rvq.mpr"), std::string::npos);
}

// The same run without "rvq.mpr": "Error rvq.mpr" is shown once, after the windows, and the
// program ends when it is answered.
TEST_F(PatchExeTest, AMissingPostUpdateProgramIsReportedOnce) {
  PublishRelease({{"patch.exx", "the next patcher\n"}});
  MapWatch watch;
  const pid_t pid = Start();
  PressOk(WaitForMainWindowWithNews());
  ChooseFirstOfEachList();
  ASSERT_TRUE(RunEventLoopUntil([] { return FindShownWindow(BOX_TITLE) != 0; })) << "no box";
  EXPECT_EQ(FindShownWindow(TITLE), 0u) << "a window of the run is still there";
  EXPECT_TRUE(AskToClose(BOX_TITLE));
  EXPECT_EQ(WaitForEnd(pid), 0) << ErrorOutputOf(pid);
  EXPECT_EQ(ReadFile("patch.exx"), "the next patcher\n");
  EXPECT_EQ(CountOf(watch.Mapped(), BOX_TITLE), 1u);
}

// A game folder that never had the post-update program: the release brings it ahead of the new
// patcher, the client starts it at its exit, and it puts the new patcher (a recorder here) in
// the place of patch.exe and starts it once the old client's windows are gone.
TEST_F(PatchExeTest, AFolderWithoutThePostUpdateProgramEndsWithTheNewClientRunning) {
  const std::string newClient = ReadFile(START_RECORDER);
  PublishRelease({{"patch.exx", newClient}, {"rvq.mpr", ReadFile(POST_UPDATE_EXE)}});
  PlaceRecorder("kelda_login.mpr");
  const pid_t pid = Start();
  PressOk(WaitForMainWindowWithNews());
  ChooseFirstOfEachList();
  EXPECT_EQ(WaitForEnd(pid), 0) << ErrorOutputOf(pid);
  EXPECT_EQ(RunsOfAStartedProgram("patch.exe"), std::vector<std::string>{"|windows=0"})
      << ErrorOutput(0);
  EXPECT_EQ(ReadFile("patch.exe"), newClient);
  EXPECT_FALSE(FileExists("patch.exx"));
  EXPECT_TRUE(Runs("kelda_login.mpr").empty());
  EXPECT_EQ(ErrorOutput(0).find("rvq"), std::string::npos) << ErrorOutput(0);
}

// A whole run without a new patcher ends with the login program and starts nothing at exit.
TEST_F(PatchExeTest, AnOrdinaryRunStartsOnlyTheLoginProgram) {
  RunWithRecorders("data/readme.txt", "welcome\n");
  const std::vector<std::string> logins = RunsOfAStartedProgram("kelda_login.mpr");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].substr(0, logins[0].find('|')), "--frost");
  EXPECT_TRUE(Runs("rvq.mpr").empty());
}

// The command line as a player's shortcut may give it: what is understood starts the window,
// --help prints the options, anything else is shown in a box (and on standard error) and ends
// the program with 2; without a display one line says so and the program ends with 1.
struct CommandCase {
  const char* label;
  std::vector<std::string> args;
  bool display;
  int exit;             // -1: the main window comes and stays
  bool box;             // a box shows the wrong option
  const char* printed;  // what the output holds
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

class CommandLineTest : public PatchExeTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineTest, EndsClearly) {
  const CommandCase& c = GetParam();
  const pid_t pid = Start(c.args, c.display);
  if (c.exit < 0) {
    EXPECT_TRUE(RunEventLoopUntil([] { return FindShownWindow(TITLE) != 0; })) << "no window";
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitForEnd(pid), 128 + SIGKILL);
    EXPECT_EQ(ErrorOutputOf(pid).find("无效"), std::string::npos) << ErrorOutputOf(pid);
    return;
  }
  if (c.box) {
    ASSERT_TRUE(RunEventLoopUntil([] { return FindShownWindow(BOX_TITLE) != 0; })) << "no box";
    EXPECT_TRUE(PressKeyIn(BOX_TITLE, "Return"));
  }
  EXPECT_EQ(WaitForEnd(pid), c.exit) << ErrorOutputOf(pid);
  EXPECT_NE(ErrorOutputOf(pid).find(c.printed), std::string::npos) << ErrorOutputOf(pid);
  EXPECT_EQ(FindShownWindow(TITLE), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandCase{"Help", {"--help"}, true, 0, false, "--max-rate RATE"},
        CommandCase{"AnUnknownOption", {"--fast"}, true, 2, true, "无效的命令行参数：--fast"},
        CommandCase{"ARateThatIsNone",
                    {"--max-rate", "lots"},
                    true,
                    2,
                    true,
                    "无效的命令行参数：--max-rate lots"},
        CommandCase{
            "ARateWithoutItsValue", {"--max-rate"}, true, 2, true, "无效的命令行参数：--max-rate"},
        CommandCase{"ARateWithASpace", {"--max-rate", "1k"}, true, -1, false, ""},
        CommandCase{"ARateWithAnEqualsSign", {"--max-rate=1k", "--verify"}, true, -1, false, ""},
        CommandCase{"NoDisplay", {}, false, 1, false, "no display to open"},
        CommandCase{"AWrongOptionWithoutADisplay",
                    {"--fast"},
                    false,
                    2,
                    false,
                    "无效的命令行参数：--fast"}),
    RowName<&CommandCase::label>());

}  // namespace
