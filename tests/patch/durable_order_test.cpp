// The order in which an install reaches the disk, seen from underneath: this program puts its
// own rename, syncfs, fdatasync, fsync and fork in front of the C library's and records them.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "patch/install_ledger.h"
#include "patch/patch_worker.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace fs = std::filesystem;

namespace {

struct Event {
  std::string call;  // "rename", "sync" (data of a file or a file system), "fsync", "fork"
  std::string path;  // rename: the source; otherwise the descriptor's file, absolute
  std::string to;    // rename: the target
  // The partial files as they were at a sync: name (relative) -> content.
  std::map<std::string, std::string> partials;
};

std::mutex recordMutex;
bool recording = false;
std::atomic<bool> syncfsFails{false};
std::vector<Event> events;

std::string PathOf(int fd) {
  char link[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

std::map<std::string, std::string> PartialFiles() {
  std::map<std::string, std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(".", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find(".part-") != std::string::npos && it->is_regular_file(error)) {
      found[it->path().lexically_relative(".").string()] = ReadFile(it->path().string());
    }
  }
  return found;
}

void Record(Event event) {
  std::lock_guard<std::mutex> lock(recordMutex);
  if (recording) events.push_back(std::move(event));
}

bool Recording() {
  std::lock_guard<std::mutex> lock(recordMutex);
  return recording;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  const int rc = real(from, to);
  if (rc == 0 && std::strstr(from, ".part-") != nullptr) Record({"rename", from, to, {}});
  return rc;
}

int syncfs(int fd) {
  static auto real = Real<int (*)(int)>("syncfs");
  // A file system that reports a failed write-out: the files must still be made durable, one
  // by one, before they get their names.
  if (syncfsFails) {
    errno = EIO;
    return -1;
  }
  const int rc = real(fd);
  if (rc == 0 && Recording()) Record({"sync", PathOf(fd), "", PartialFiles()});
  return rc;
}

int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  const int rc = real(fd);
  if (rc == 0 && Recording()) Record({"sync", PathOf(fd), "", PartialFiles()});
  return rc;
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  const int rc = real(fd);
  // fsync of a file makes its data durable as fdatasync does; of a folder, its entries.
  if (rc == 0 && Recording())
    Record({fs::is_directory(PathOf(fd)) ? "fsync" : "sync", PathOf(fd), "", PartialFiles()});
  return rc;
}

pid_t fork() {
  static auto real = Real<pid_t (*)()>("fork");
  Record({"fork", "", "", {}});
  return real();
}

}  // extern "C"

namespace {

struct OrderCase {
  const char* label;
  bool wholeRun;  // through the patch worker, up to the start of the login program
  bool syncfsFails = false;
  // Installed one at a time and put in place in the background, then the login program is
  // started straight away, as the dialog's launch does.
  bool launchedAfterBackgroundInstalls = false;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.label; }

class DurableOrder : public EngineTest, public ::testing::WithParamInterface<OrderCase> {
 protected:
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(recordMutex);
      recording = false;
      events.clear();
    }
    syncfsFails = false;
    EngineTest::TearDown();
  }
  void StartRecording() {
    std::lock_guard<std::mutex> lock(recordMutex);
    recording = true;
  }
  std::vector<Event> StopRecording() {
    std::lock_guard<std::mutex> lock(recordMutex);
    recording = false;
    return events;
  }
};

// Every installed file's data is on disk before it gets its name, and every folder that got a
// new name has that entry on disk before the login program starts.
TEST_P(DurableOrder, DataIsSyncedBeforeTheRenameAndFoldersBeforeTheStart) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", "welcome"},
      {"data/maps/world.map", std::string(70000, 'm')},
      {"data/items/sword.itm", "sharp"},
      // Large enough to be written around the page cache, with a tail that is not.
      {"data/world.pak", std::string((size_t{9} << 20) + 5, 'w')},
  };
  syncfsFails = GetParam().syncfsFails;
  if (GetParam().wholeRun) {
    for (const auto& [name, content] : files) Publish(name, content);
    WriteManifest();
    InstallLoginStub();
    StartRecording();
    RunPatchWorker(context);
  } else {
    const bool launch = GetParam().launchedAfterBackgroundInstalls;
    if (launch) {
      InstallLoginStub();
      context.installs->renameInBackground = true;
    }
    StartRecording();
    for (const auto& [name, content] : files) {
      WriteFile("Temp/download", content);
      char name260[260] = {};
      std::strncpy(name260, name.c_str(), sizeof name260 - 1);
      ASSERT_EQ(context.InstallFile("Temp/download", name260, TimeOf(DEFAULT_STAMP), 0,
                                    static_cast<uint32_t>(content.size())),
                1);
    }
    if (launch) {
      LaunchLoginProgram(context);
    } else {
      ASSERT_TRUE(context.installs->FinishInstalls());
    }
  }
  const std::vector<Event> seen = StopRecording();
  if (GetParam().launchedAfterBackgroundInstalls) WaitForLoginArgs();

  const std::string here = fs::current_path().string();
  const auto fork =
      std::find_if(seen.begin(), seen.end(), [](const Event& e) { return e.call == "fork"; });
  EXPECT_EQ(fork != seen.end(), GetParam().wholeRun || GetParam().launchedAfterBackgroundInstalls);
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(name), content);
    const auto renamed = std::find_if(seen.begin(), seen.end(), [&](const Event& e) {
      return e.call == "rename" && e.to == name;
    });
    ASSERT_NE(renamed, seen.end()) << "not written under another name first";
    // A sync that found the file complete under its partial name, before the rename.
    const bool synced = std::any_of(seen.begin(), renamed, [&](const Event& e) {
      const auto partial = e.partials.find(renamed->path);
      return e.call == "sync" && partial != e.partials.end() && partial->second == content;
    });
    EXPECT_TRUE(synced) << "renamed before its complete data was synced";
    // Its folder and every folder above it up to the game folder, after the rename and before
    // the start.
    for (fs::path folder = fs::path(name).parent_path();; folder = folder.parent_path()) {
      const std::string absolute = folder.empty() ? here : here + "/" + folder.string();
      const bool entered = std::any_of(
          renamed, fork, [&](const Event& e) { return e.call == "fsync" && e.path == absolute; });
      EXPECT_TRUE(entered) << "the entry in " << absolute << " was not made durable";
      if (folder.empty()) break;
    }
  }
}

// The benchmarks' comparison without durability flushes nothing at all, or it would understate
// what durability costs; the files still get their content and names.
TEST_F(DurableOrder, SkippingFlushesFlushesNothing) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", "welcome"},
      {"data/world.pak", std::string((size_t{9} << 20) + 5, 'w')},
  };
  for (const auto& [name, content] : files) Publish(name, content);
  WriteManifest();
  InstallLoginStub();
  context.installs->SkipFlushes();
  StartRecording();
  RunPatchWorker(context);
  const std::vector<Event> seen = StopRecording();
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(name), content);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [&](const Event& e) { return e.call == "rename" && e.to == name; }));
  }
  for (const Event& event : seen) {
    EXPECT_TRUE(event.call == "rename" || event.call == "fork") << event.call << " " << event.path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DurableOrder,
    ::testing::Values(OrderCase{"ThroughAWholeRun", true}, OrderCase{"OneInstallAtATime", false},
                      OrderCase{"FileSystemFlushFails", true, true},
                      OrderCase{"LaunchedStraightAfterBackgroundInstalls", false, false, true}),
    RowName<&OrderCase::label>());

}  // namespace
