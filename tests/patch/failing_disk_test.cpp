// Installs on a disk that fails underneath: reads and flushes armed to fail in the C library's
// place (tests/support/fault_shim.h), for files the engine reaches only by their names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "patch/install_ledger.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/fault_shim.h"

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

}  // namespace
