// Installs on a disk that fails underneath: reads and flushes armed to fail in the C library's
// place (tests/support/fault_shim.h), for files the engine reaches only by their names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/post_update.h"
#include "patch/install_ledger.h"
#include "patch/patch_worker.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/fault_shim.h"
#include "tests/support/pack_versions.h"
#include "tools/mkpatch/delta_maker.h"

namespace fs = std::filesystem;

namespace {

class FailingDisk : public EngineTest {
 protected:
  ScopedFaults faults;
};

// The manifest cut after some entries is read again from its first entry while the disk is
// slow: the files installed just before the cut still wait for their names. They compare equal,
// and nothing is fetched for them a second time, neither by the worker nor ahead of it. The
// first entry's download broke off, so that it is out of date again after the reopen and the
// downloads ahead look at the lines that follow it.
TEST_F(FailingDisk, InstallsInFlightCompareEqualAfterTheManifestIsReopened) {
  InstallLoginStub();
  const std::vector<std::string> names = {"first.txt", "a.txt", "b.txt", "c.txt", "d.txt"};
  for (const std::string& name : names) Publish(name, "new " + name);
  WriteManifest();
  const std::string manifest = Manifest();
  ScriptedReply cutManifest;
  cutManifest.body = manifest;
  cutManifest.cutAfter = manifest.find("d.txt") + 2;  // inside the last entry line
  server.ScriptSequence("/Update.lst", {cutManifest, Reply(200, manifest)});
  ScriptedReply cutFile;
  cutFile.body = ReadFile("host/first.txt.mz");
  cutFile.sendContentLength = true;
  cutFile.cutAfter = cutFile.body.size() / 2;
  server.ScriptSequence("/first.txt.mz", {cutFile, Reply(200, cutFile.body)});

  // The disk confirms nothing until the worker has come back to the first entry.
  struct Hook : RecordingProgressView {
    void SetFileLabel(const std::string& text) override {
      RecordingProgressView::SetFileLabel(text);
      std::lock_guard<std::mutex> lock(mutex);
      if (text == "first.txt" && ++firstShown == 2) back.notify_all();
    }
    int firstShown = 0;
    std::condition_variable back;
  } hook;
  context.progressDialog = &hook;
  HoldFlushes();
  std::thread worker([&] { RunPatchWorker(context); });
  {
    std::unique_lock<std::mutex> lock(hook.mutex);
    EXPECT_TRUE(
        hook.back.wait_for(lock, std::chrono::seconds(10), [&] { return hook.firstShown >= 2; }));
  }
  ReleaseFlushes();
  worker.join();
  WaitForLoginArgs();

  EXPECT_EQ(server.RequestCount("/Update.lst"), 2u);
  EXPECT_EQ(server.RequestCount("/first.txt.mz"), 2u);
  for (const std::string& name : names) {
    if (name != "first.txt") {
      EXPECT_EQ(server.RequestCount("/" + name + ".mz"), 1u) << name;
    }
    EXPECT_EQ(ReadFile(name), "new " + name);
  }
}

// A local file that cannot be read is no proof that its content is right: `--verify` fetches it.
TEST_F(FailingDisk, VerifyFetchesALocalFileThatCannotBeRead) {
  const std::string content = "the file as the manifest lists it";
  context.options.verifyContent = true;
  publishHashes = true;
  Publish("data/unreadable.dat", content);
  Publish("data/readable.dat", "a file that reads as it should");
  WriteManifest();
  InstallLocal("data/unreadable.dat", content);
  InstallLocal("data/readable.dat", "a file that reads as it should");
  // The local file only, not the server's download of it.
  FailReadsOf(fs::canonical("data/unreadable.dat").string(), EIO);

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  context.CloseManifest();
  DisarmFaults();

  EXPECT_EQ(server.RequestCount("/data/unreadable.dat.mz"), 1u);
  EXPECT_EQ(FileRequests(), 1u) << "the file that reads is judged by its content";
  EXPECT_EQ(ReadFile("data/unreadable.dat"), content);
}

// Files whose data the disk will not confirm keep their old versions, both when the flush of
// their whole file system fails and when each file's own flush then fails too.
TEST_F(FailingDisk, FilesWhoseFlushFailsAreNotRenamedAndTheOldFilesStay) {
  constexpr int FILES = 8;
  for (int i = 0; i < FILES; ++i) InstallLocal("data/f" + std::to_string(i) + ".dat", "old");
  FailFlushesOf(".part-", EIO);
  // Handed over quickly, so that the renamer flushes several at once.
  context.installs->renameInBackground = true;
  for (int i = 0; i < FILES; ++i) {
    const std::string content = "new version of " + std::to_string(i);
    WriteFile("Temp/download", content);
    char name[260] = {};
    std::snprintf(name, sizeof name, "data/f%d.dat", i);
    context.InstallFile("Temp/download", name, TimeOf(DEFAULT_STAMP), 0,
                        static_cast<uint32_t>(content.size()));
  }
  EXPECT_FALSE(context.installs->FinishInstalls());
  context.installs->renameInBackground = false;
  DisarmFaults();

  for (int i = 0; i < FILES; ++i) {
    EXPECT_EQ(ReadFile("data/f" + std::to_string(i) + ".dat"), "old") << i;
  }
  for (const auto& entry : fs::directory_iterator("data")) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
        << entry.path() << " was left behind";
  }
}

// Another program cuts the local file down while a delta is being applied to it: the delta
// fails like any other and the full download follows at once, without a fault of the process.
TEST_F(FailingDisk, ABaseCutWhileTheDeltaIsAppliedGivesWayToTheFullDownload) {
  const char* name = "data/pack.bin";
  const std::string oldContent = PackContent(1, 300000);
  const std::string newContent = NextPackVersion(oldContent, 2);
  const std::string delta = MakeDelta(oldContent, newContent, 9, 1, 1 << 20).value();
  const std::string prefix = HexOf(oldContent).substr(0, 16);
  WriteFile(std::string("host/") + name + "." + prefix + ".zd", delta);
  const std::string download = RawDeflate(newContent);
  WriteFile(std::string("host/") + name + ".mz", download);
  AddLine(std::to_string(download.size()) + " " + std::to_string(newContent.size()) + " " +
          std::to_string(DEFAULT_STAMP) + " 1 " + name + " h=" + HexOf(newContent) +
          " d=" + prefix + ":" + std::to_string(delta.size()));
  WriteManifest();
  InstallLocal(name, oldContent, DEFAULT_STAMP - 1);
  // The first pass over the base finds which delta fits it; the cut comes in the second.
  ShortenAfterReading(fs::canonical(name).string(), oldContent.size());

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  context.CloseManifest();
  DisarmFaults();

  EXPECT_EQ(server.RequestCount(std::string("/") + name + "." + prefix + ".zd"), 1u);
  EXPECT_EQ(FileRequests(), 1u);
  EXPECT_EQ(clock.sleeps, 0) << "the failed delta spent an attempt";
  EXPECT_EQ(ReadFile(name) == newContent, true);
}

// The new patcher could not be renamed into place: the post-update program, which would put it
// in the client's place, is not started, and the run ends as a failed self-update does.
TEST_F(FailingDisk, NoPostUpdateProgramWhenTheNewPatcherMissedItsName) {
  Publish("patch.exx", std::string(100000, 'p'), true);
  WriteManifest();
  InstallLocal("patch.exe", "this client");
  InstallLoginStub();
  WriteFile("rvq.mpr", "#!/bin/sh\necho started > rvq-runs\n");
  ASSERT_EQ(chmod("rvq.mpr", 0755), 0);
  FailRenamesTo("/patch.exx", EIO);

  RunPatchWorker(context);
  DisarmFaults();

  EXPECT_FALSE(FileExists("patch.exx"));
  EXPECT_EQ(context.selfUpdateReady.load(), 0);
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  context.cancel.Set(true);
  EXPECT_FALSE(StartPostUpdateProgram(context));
  EXPECT_FALSE(FileExists("rvq-runs"));
}

}  // namespace
