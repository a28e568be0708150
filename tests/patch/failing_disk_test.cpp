// Installs on a disk that fails underneath: reads and flushes armed to fail in the C library's
// place (tests/support/fault_shim.h), for files the engine reaches only by their names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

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
