// Writes that the file system refuses (armed underneath the C library, tests/support/fault_shim.h)
// end the run at once with a box that says where and why; other failures are retried as before.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/download_names.h"
#include "patch/patch_worker.h"
#include "res/string_table.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/fault_shim.h"
#include "tests/support/row_names.h"

namespace fs = std::filesystem;

namespace {

// Reads the wording from the program's own string table, so the checks on the box follow the text
// when it is changed.
std::string Text(unsigned id) {
  char text[256];
  LoadStringText(id, text, sizeof text);
  return text;
}

// Where the fault strikes: creating or writing the ".part-" file that is to replace the old one,
// or the download in Temp/.
enum class Armed { FILE_CREATE, FILE_WRITE, DOWNLOAD_CREATE, DOWNLOAD_WRITE };

struct RefusalCase {
  const char* label;
  int error;
  Armed armed;
  unsigned cause;  // the cause the box names; 0: not a refusal, retried until the retries run out
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class WriteRefused : public EngineTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  ScopedFaults faults;
};

// The manifest has a current file, the large one that meets the fault, and one after it. The last
// must never be requested, which shows that the run stopped at the second.
TEST_P(WriteRefused, EndsTheRunAtOnceNamingTheFolderAndTheCause) {
  const RefusalCase& c = GetParam();
  // Large enough to be received in Temp/ rather than in memory.
  std::string large(static_cast<size_t>(SMALL_DOWNLOAD) + 4096, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = PatternByte(i);
  Publish("current.txt", "current");
  Publish("data/large.pak", large, true);
  Publish("later.txt", "later");
  WriteManifest();
  InstallLocal("current.txt", "current");
  InstallLocal("data/large.pak", "the old version");
  InstallLoginStub();
  context.options.aheadConnections = 0;  // every request is the worker's own attempt
  // The faults pick files by a piece of their path, so the rest of the run can still write.
  switch (c.armed) {
    case Armed::FILE_CREATE:
      FailCreatesOf(".part-", c.error);
      break;
    case Armed::FILE_WRITE:
      FailWritesOf(".part-", c.error);
      break;
    case Armed::DOWNLOAD_CREATE:
      FailCreatesOf("/Temp/", c.error);
      break;
    case Armed::DOWNLOAD_WRITE:
      FailWritesOf("/Temp/", c.error);
      break;
  }

  RunPatchWorker(context);
  DisarmFaults();

  // Giving up on a file does not keep the login program from being started, with its usual
  // arguments.
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  // A failed install must leave the old file whole under its own name.
  EXPECT_EQ(ReadFile("data/large.pak"), "the old version");
  EXPECT_EQ(server.RequestCount("/later.txt.mz"), 0u) << "the run ends with the file it gave up";
  ASSERT_EQ(presenter.shown.size(), 1u);
  const RecordingPresenter::Box& box = presenter.shown[0];
  EXPECT_NE(box.text.find("data/large.pak"), std::string::npos) << box.text;
  if (c.cause == 0) {
    // The first attempt and 40 retries make 41 requests, and a pause follows each failure, the
    // last one included.
    EXPECT_EQ(server.RequestCount("/data/large.pak.mz"), 41u);
    EXPECT_EQ(clock.sleeps, 41);
    EXPECT_NE(box.text.find(Text(IDS_GAVE_UP_RETRIES)), std::string::npos) << box.text;
    // The checks below hold for refusals only.
    return;
  }
  EXPECT_EQ(server.RequestCount("/data/large.pak.mz"), 1u) << "not retried";
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(box.type & BOX_ICON_MASK, BOX_ICON_ERROR);
  const bool inTemp = c.armed == Armed::DOWNLOAD_CREATE || c.armed == Armed::DOWNLOAD_WRITE;
  // The box shows the absolute path. The line break after it pins the end of the folder, so that
  // ".../data" is not found merely as the start of ".../data/large.pak".
  const std::string folder = fs::canonical(inTemp ? "Temp" : "data").string();
  EXPECT_NE(box.text.find(folder + "\n"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find(Text(c.cause)), std::string::npos) << box.text;
}

// EACCES and EPERM must both lead to the no-permission text. EIO is the counter-example: it may
// pass, so it goes through all the retries.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRefused,
    ::testing::Values(
        RefusalCase{"NoSpaceForTheFile", ENOSPC, Armed::FILE_WRITE, IDS_REFUSAL_NO_SPACE},
        RefusalCase{"ReadOnlyGameFolder", EROFS, Armed::FILE_CREATE, IDS_REFUSAL_READ_ONLY},
        RefusalCase{"NoPermissionInTheGameFolder", EACCES, Armed::FILE_CREATE,
                    IDS_REFUSAL_NO_PERMISSION},
        RefusalCase{"WriteNotPermitted", EPERM, Armed::FILE_WRITE, IDS_REFUSAL_NO_PERMISSION},
        RefusalCase{"QuotaWhileDownloading", EDQUOT, Armed::DOWNLOAD_WRITE, IDS_REFUSAL_QUOTA},
        RefusalCase{"NoSpaceWhileDownloading", ENOSPC, Armed::DOWNLOAD_WRITE, IDS_REFUSAL_NO_SPACE},
        RefusalCase{"ReadOnlyDownloadFolder", EROFS, Armed::DOWNLOAD_CREATE, IDS_REFUSAL_READ_ONLY},
        RefusalCase{"InputOutputErrorIsRetried", EIO, Armed::FILE_WRITE, 0}),
    RowName<&RefusalCase::label>());

}  // namespace
