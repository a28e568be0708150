#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/ui/window_call.h"
#include "tests/support/ui_test_support.h"

namespace {

using namespace std::chrono_literals;

// Runs `body` on a worker thread; the user-interface thread keeps dispatching until it ends.
void OnWorker(const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done = true;
    wxWakeUpIdle();
  });
  EXPECT_TRUE(RunEventLoopUntil([&] { return done.load(); }));
  worker.join();
}

TEST(WindowCallTest, WorkerCallRunsOnTheUiThreadAndReturnsWhenDone) {
  auto life = std::make_shared<WindowLife>();
  bool onUiThread = false;
  int value = 0;
  bool sent = false;
  int seenAfterReturn = 0;
  OnWorker([&] {
    sent = SendWindowCall(life, [&] {
      onUiThread = wxIsMainThread();
      value = 42;
    });
    seenAfterReturn = value;
  });
  EXPECT_TRUE(sent);
  EXPECT_TRUE(onUiThread);
  EXPECT_EQ(seenAfterReturn, 42);
  // On the user-interface thread itself the call runs at once.
  EXPECT_TRUE(SendWindowCall(life, [&] { value = 7; }));
  EXPECT_EQ(value, 7);
}

TEST(WindowCallTest, CallsToAnEndedWindowDoNothing) {
  auto life = std::make_shared<WindowLife>();
  life->End();
  bool ran = false;
  bool sent = true;
  OnWorker([&] {
    sent = SendWindowCall(life, [&] { ran = true; });
    PostWindowCall(life, [&] { ran = true; });
  });
  wxTheApp->ProcessPendingEvents();
  EXPECT_FALSE(sent);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(SendWindowCall(life, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// The window ends while a worker waits for its call, which the user-interface thread has not
// yet run: the worker is let go and the call is dropped.
TEST(WindowCallTest, EndingTheWindowReleasesAWaitingWorker) {
  auto life = std::make_shared<WindowLife>();
  // Shared with the worker, which a failure would leave waiting after the test.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  std::promise<bool> sent;
  auto result = sent.get_future();
  wxTheApp->ProcessPendingEvents();
  std::thread([life, ran, sent = std::move(sent)]() mutable {
    sent.set_value(SendWindowCall(life, [ran] { *ran = true; }));
  }).detach();
  // Once the call is queued the worker waits: it queues it under the lock that End takes.
  for (int i = 0; i < 30000 && !wxTheApp->HasPendingEvents(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(wxTheApp->HasPendingEvents());
  life->End();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the worker still waits";
  EXPECT_FALSE(result.get());
  wxTheApp->ProcessPendingEvents();
  EXPECT_FALSE(*ran);
}

TEST(WindowCallTest, PostedCallsRunLaterUnlessTheWindowEndsFirst) {
  auto life = std::make_shared<WindowLife>();
  int runs = 0;
  OnWorker([&] { PostWindowCall(life, [&] { ++runs; }); });
  EXPECT_TRUE(RunEventLoopUntil([&] { return runs == 1; }));

  PostWindowCall(life, [&] { ++runs; });
  EXPECT_EQ(runs, 1);  // queued, not run at once
  life->End();
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(runs, 1);
}

// A call that ends its own window (a close, say) has run: its caller is told so.
TEST(WindowCallTest, ACallThatEndsItsWindowCountsAsRun) {
  auto life = std::make_shared<WindowLife>();
  bool sent = false;
  OnWorker([&] { sent = SendWindowCall(life, [&] { life->End(); }); });
  EXPECT_TRUE(sent);
  EXPECT_FALSE(life->IsAlive());
}

}  // namespace
