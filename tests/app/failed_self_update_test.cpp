// A new patcher that could not be installed ends the run like any other: a box tells which file
// was given up and why, the login program is started, and the exit starts no post-update program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/post_update.h"
#include "patch/patch_worker.h"
#include "res/string_table.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace {

struct FailureCase {
  const char* label;
  bool cut;  // the download breaks off; otherwise the server never has it
  size_t attempts;
  unsigned reason;  // told in the box before the login program starts
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class FailedSelfUpdate : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedSelfUpdate, StartsTheLoginProgramAndNoPostUpdateProgram) {
  const auto& c = GetParam();
  const std::string client(100000, 'p');
  Publish("first.txt", "one");
  Publish("patch.exx", client, true);
  Publish("after.txt", "after");
  WriteManifest();
  if (c.cut) {
    ScriptedReply cut;
    cut.body = client;
    cut.cutAfter = 40000;
    server.Script("/patch.exx.mz", cut);
  } else {
    server.Script("/patch.exx.mz", Reply(404, HttpTestServer::NOT_FOUND_BODY));
  }
  InstallLocal("patch.exe", "this client");
  InstallLoginStub();
  // Counts the worker's own attempts: a download ahead would add one request.
  context.options.aheadConnections = 0;
  WriteFile("rvq.mpr", "#!/bin/sh\necho started > rvq-runs\n");
  ASSERT_EQ(chmod("rvq.mpr", 0755), 0);

  RunPatchWorker(context);

  EXPECT_EQ(server.RequestCount("/patch.exx.mz"), c.attempts);
  EXPECT_EQ(static_cast<size_t>(clock.sleeps), c.cut ? 0u : c.attempts);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(context.selfUpdateReady.load(), 0);
  EXPECT_EQ(view.closeRequests, 1);
  EXPECT_EQ(ReadFile("first.txt"), "one");
  EXPECT_FALSE(FileExists("patch.exx"));
  EXPECT_FALSE(FileExists("after.txt")) << "the loop ends at the new patcher all the same";
  EXPECT_EQ(ReadFile("patch.exe"), "this client");

  // The progress dialog closes without asking, which sets cancelPending; then the program exits.
  context.cancel.Set(true);
  EXPECT_FALSE(StartPostUpdateProgram(context));
  EXPECT_FALSE(FileExists("rvq-runs"));
  char reason[256];
  LoadStringText(c.reason, reason, sizeof reason);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_NE(presenter.shown[0].text.find("patch.exx"), std::string::npos);
  EXPECT_NE(presenter.shown[0].text.find(reason), std::string::npos) << presenter.shown[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSelfUpdate,
    ::testing::Values(FailureCase{"DownloadBreaksOff", true, 1, IDS_GAVE_UP_BROKEN},
                      FailureCase{"RetriesRunOut", false, 41, IDS_GAVE_UP_RETRIES}),
    RowName<&FailureCase::label>());

}  // namespace
