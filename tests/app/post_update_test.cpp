#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/patch_context.h"
#include "app/post_update.h"
#include "app/self_replace.h"
#include "platform/message/message_box.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

class CountingPresenter : public MessagePresenter {
 public:
  int Show(const std::string& text, unsigned type) override {
    texts.push_back(text);
    types.push_back(type);
    return BOX_ID_OK;
  }
  std::vector<std::string> texts;
  std::vector<unsigned> types;
};

class PostUpdate : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    previous_ = SetMessagePresenter(&presenter);
  }
  void TearDown() override {
    // Put back before the fixture is destroyed, as the installed pointer refers to its own member.
    SetMessagePresenter(previous_);
    WorkingFolderTest::TearDown();
  }
  void InstallStub() {
    WriteFile("rvq.mpr", "#!/bin/sh\necho started >> rvq-runs\n");
    ASSERT_EQ(chmod("rvq.mpr", 0755), 0);
  }
  std::string WaitForRuns() { return ReadWrittenLines("rvq-runs"); }
  CPatchContext context;
  CountingPresenter presenter;

 private:
  MessagePresenter* previous_ = nullptr;
};

TEST_F(PostUpdate, StartsOnlyAfterASelfUpdateThatClosed) {
  InstallStub();
  struct Case {
    bool cancelPending;
    int selfUpdateReady;
  } cases[] = {{false, 0}, {true, 0}, {false, 1}};
  // The stub is already installed, so a refusal here cannot come from a missing program.
  for (const auto& c : cases) {
    CPatchContext fresh;
    fresh.cancelPending = c.cancelPending;
    fresh.selfUpdateReady = c.selfUpdateReady;
    EXPECT_FALSE(StartPostUpdateProgram(fresh));
  }
  context.cancelPending = true;
  context.selfUpdateReady = 1;
  EXPECT_TRUE(StartPostUpdateProgram(context));
  // The stub appends, so a start by one of the refused cases would add a second "started" line.
  EXPECT_EQ(WaitForRuns(), "started\n");
  EXPECT_TRUE(presenter.texts.empty());
}

TEST_F(PostUpdate, AMissingProgramShowsTheErrorOnce) {
  context.cancelPending = true;
  context.selfUpdateReady = 1;
  EXPECT_FALSE(StartPostUpdateProgram(context));
  ASSERT_EQ(presenter.texts, std::vector<std::string>{"Error rvq.mpr"});
  EXPECT_EQ(presenter.types[0] & BOX_ICON_MASK, BOX_ICON_ERROR);
}

TEST_F(PostUpdate, IsNeverLookedForOnThePath) {
  // A program of that name on PATH does not count.
  WriteFile("bin/rvq.mpr", "#!/bin/sh\necho path >> ../rvq-runs\n");
  ASSERT_EQ(chmod("bin/rvq.mpr", 0755), 0);
  const std::string oldPath = getenv("PATH");
  setenv("PATH", (Folder() + "/bin:" + oldPath).c_str(), 1);
  EXPECT_EQ(FindPostUpdateProgram(), "");
  setenv("PATH", oldPath.c_str(), 1);
}

// The new client in the folder's "patch.exx" and the old one in "patch.exe", as the post-update
// program finds them; what is there afterwards.
struct ReplacementCase {
  const char* label;
  void (*prepare)();
  PatcherReplacement outcome;
  const char* patcherAfter;  // content of patch.exe afterwards; null: not a file
  bool newPatcherLeft;       // whether patch.exx is still there
};

class PatcherReplacementTest : public WorkingFolderTest,
                               public ::testing::WithParamInterface<ReplacementCase> {};

void OldAndNew() {
  WriteFile("patch.exe", "old client");
  ASSERT_EQ(chmod("patch.exe", 0750), 0);
  WriteFile("patch.exx", "new client");
  ASSERT_EQ(chmod("patch.exx", 0644), 0);
}

const ReplacementCase REPLACEMENT_CASES[] = {
    {"NewClientReplacesTheOld", OldAndNew, PatcherReplacement::REPLACED, "new client", false},
    {"NoNewClient", [] { WriteFile("patch.exe", "old client"); },
     PatcherReplacement::NO_NEW_PATCHER, "old client", false},
    {"NewClientIsALink",
     [] {
       WriteFile("patch.exe", "old client");
       WriteFile("elsewhere", "new client");
       ASSERT_EQ(symlink("elsewhere", "patch.exx"), 0);
     },
     PatcherReplacement::NOT_A_FILE, "old client", true},
    {"OldClientIsAFolderThatCannotBeReplaced",
     [] {
       WriteFile("patch.exe/inside", "x");
       WriteFile("patch.exx", "new client");
     },
     PatcherReplacement::FAILED, nullptr, true},
};

TEST_P(PatcherReplacementTest, LeavesTheOldClientUnlessTheNewOneIsWhollyInPlace) {
  GetParam().prepare();
  const ReplacementResult result = ReplacePatcher(".");
  EXPECT_EQ(result.outcome, GetParam().outcome);
  if (GetParam().outcome == PatcherReplacement::FAILED) {
    EXPECT_NE(result.error, 0);
  }
  if (GetParam().patcherAfter != nullptr) {
    EXPECT_EQ(ReadFile("patch.exe"), GetParam().patcherAfter);
  }
  struct stat st {};
  EXPECT_EQ(lstat("patch.exx", &st) == 0, GetParam().newPatcherLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatcherReplacementTest, ::testing::ValuesIn(REPLACEMENT_CASES),
                         RowName<&ReplacementCase::label>());

TEST_F(PostUpdate, TheNewClientKeepsTheOldOnesPermissionsAndCanStart) {
  OldAndNew();
  ASSERT_EQ(ReplacePatcher(".").outcome, PatcherReplacement::REPLACED);
  struct stat st {};
  ASSERT_EQ(stat("patch.exe", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(PostUpdate, ANewClientWithoutAnOldOneGetsExecuteBits) {
  WriteFile("patch.exx", "new client");
  ASSERT_EQ(chmod("patch.exx", 0644), 0);
  ASSERT_EQ(ReplacePatcher(".").outcome, PatcherReplacement::REPLACED);
  struct stat st {};
  ASSERT_EQ(stat("patch.exe", &st), 0);
  EXPECT_NE(st.st_mode & 0100, 0u);
}

}  // namespace
