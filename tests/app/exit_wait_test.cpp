// The program's exit and a patch worker that still runs: the exit waits for a game file being
// written, and for nothing else.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/post_update.h"
#include "patch/patch_worker.h"
#include "platform/process/clock.h"
#include "tests/patch/engine_fixture.h"

namespace {

using namespace std::chrono_literals;

// A generous bound for what should happen at once; reaching it is the failure.
constexpr auto PROMPTLY = 30s;

// A clock whose first retry pause lasts until the test lets it go; later ones pass at once.
class HeldPauseClock : public Clock {
 public:
  uint32_t TickCount() override { return now_.load(); }
  void Sleep(uint32_t ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    pausing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    now_ += ms;
  }
  void WaitUntilPausing() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pausing_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::atomic<uint32_t> now_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pausing_ = false;
  bool released_ = false;
};

class ExitWaitTest : public EngineTest {
 protected:
  // The exit as the program runs it, on a thread of its own so that a wait that should not be
  // there shows as a failure rather than a hang.
  std::future<bool> Exit() {
    return std::async(std::launch::async, [this] { return StartPostUpdateProgram(context); });
  }
#ifndef _WIN32
  // The writing end of a pipe that an install reads as its temporary file: it opens only once
  // the install has opened the pipe, and the install holds still until the test writes.
  static int WriterOfHeldInstall(const char* pipePath) {
    int pipe = -1;
    while ((pipe = open(pipePath, O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO) {
      std::this_thread::sleep_for(10ms);
    }
    return pipe;
  }
#endif
};

#ifndef _WIN32
// Linux by nature: the held install reads a named pipe, and the post-update program is a shell
// script.

TEST_F(ExitWaitTest, WaitsForTheFileBeingWrittenThenLetsNoOtherBegin) {
  // The worker's temporary file is a pipe: the install holds still inside, reading it, until
  // the test writes the content.
  ASSERT_EQ(mkfifo("Temp/held.mz", 0600), 0);
  std::atomic<int> installed{-1};
  std::thread worker([&] {
    char name[260] = "data/held.bin";
    installed = context.InstallFile("Temp/held.mz", name, TimeOf(DEFAULT_STAMP), 0, 5);
  });
  const int pipe = WriterOfHeldInstall("Temp/held.mz");
  ASSERT_GE(pipe, 0);

  std::atomic<bool> fileWholeAtExit{false};
  auto exit = std::async(std::launch::async, [&] {
    StartPostUpdateProgram(context);
    fileWholeAtExit = ReadFile("data/held.bin") == "12345";
  });
  // An exit that did not wait would be over by now, before the file exists.
  EXPECT_EQ(exit.wait_for(200ms), std::future_status::timeout);
  ASSERT_EQ(write(pipe, "12345", 5), 5);
  close(pipe);
  worker.join();
  ASSERT_EQ(exit.wait_for(PROMPTLY), std::future_status::ready);
  EXPECT_EQ(installed.load(), 1);
  EXPECT_TRUE(fileWholeAtExit.load());

  WriteFile("Temp/later.mz", "later");
  char name[260] = "later.bin";
  EXPECT_EQ(context.InstallFile("Temp/later.mz", name, TimeOf(DEFAULT_STAMP), 0, 5), 0);
  EXPECT_FALSE(FileExists("later.bin"));
}

// The stop is confirmed while the new patcher is being written: the worker marks the run as a
// self-update only after its step, too late for the exit, which must still start "rvq.mpr".
TEST_F(ExitWaitTest, AStopDuringTheNewPatchersInstallStillStartsThePostUpdateProgram) {
  WriteFile("rvq.mpr", "#!/bin/sh\necho started >> rvq-runs\n");
  ASSERT_EQ(chmod("rvq.mpr", 0755), 0);
  ASSERT_EQ(mkfifo("Temp/patch.exx.mz", 0600), 0);
  context.state = STATE_SELF_UPDATE;  // as the step leaves it for the new patcher
  std::atomic<int> installed{-1};
  std::thread worker([&] {
    char name[260] = "patch.exx";
    installed = context.InstallFile("Temp/patch.exx.mz", name, TimeOf(DEFAULT_STAMP), 0, 5);
  });
  const int pipe = WriterOfHeldInstall("Temp/patch.exx.mz");
  ASSERT_GE(pipe, 0);

  context.cancel.Set(true);
  auto exit = Exit();
  EXPECT_EQ(exit.wait_for(200ms), std::future_status::timeout);
  ASSERT_EQ(write(pipe, "newpx", 5), 5);
  close(pipe);
  worker.join();
  ASSERT_EQ(exit.wait_for(PROMPTLY), std::future_status::ready);
  EXPECT_EQ(installed.load(), 1);
  EXPECT_EQ(ReadFile("patch.exx"), "newpx");
  EXPECT_EQ(context.selfUpdateReady.load(), 0);
  EXPECT_TRUE(exit.get());
  EXPECT_EQ(ReadWrittenLines("rvq-runs"), "started\n");
}

#endif  // _WIN32

// A worker in a download that has stalled, or in the pause before the next attempt, keeps the
// exit for no moment; the file is then never installed.
TEST_F(ExitWaitTest, DoesNotWaitForADownload) {
  Publish("slow.bin", std::string(100000, 'x'), true);
  WriteManifest();
  // The download stalls after a few bytes, until the client gives up on it.
  ScriptedReply stalled;
  stalled.generatedLength = 100000;
  stalled.stallAfter = 1000;
  server.Script("/slow.bin.mz", stalled);
  context.options.internetTimeouts.stall = 10s;

  std::thread worker([&] { RunPatchWorker(context); });
  while (server.RequestCount("/slow.bin.mz") == 0) std::this_thread::sleep_for(10ms);
  auto exit = Exit();
  EXPECT_EQ(exit.wait_for(PROMPTLY), std::future_status::ready);
  {
    // The transfer had not broken off yet when the exit was over: that shows as a box.
    std::lock_guard<std::mutex> lock(presenter.mutex);
    EXPECT_TRUE(presenter.shown.empty());
  }
  worker.join();
  EXPECT_FALSE(FileExists("slow.bin"));
}

TEST_F(ExitWaitTest, DoesNotWaitForTheRetryPause) {
  AddLine("10 10 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " 0 missing.bin");
  WriteManifest();
  HeldPauseClock pauses;
  context.options.clock = &pauses;

  std::thread worker([&] { RunPatchWorker(context); });
  pauses.WaitUntilPausing();
  auto exit = Exit();
  EXPECT_EQ(exit.wait_for(PROMPTLY), std::future_status::ready);
  pauses.Release();
  worker.join();
  EXPECT_FALSE(FileExists("missing.bin"));
}

}  // namespace
