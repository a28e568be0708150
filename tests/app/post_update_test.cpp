#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/patch_context.h"
#include "app/post_update.h"
#include "platform/message/message_box.h"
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
  for (const auto& c : cases) {
    CPatchContext fresh;
    fresh.cancelPending = c.cancelPending;
    fresh.selfUpdateReady = c.selfUpdateReady;
    EXPECT_FALSE(StartPostUpdateProgram(fresh));
  }
  context.cancelPending = true;
  context.selfUpdateReady = 1;
  EXPECT_TRUE(StartPostUpdateProgram(context));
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

}  // namespace
