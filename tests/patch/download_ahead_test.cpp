#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "patch/download_names.h"
#include "patch/patch_worker.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace {

using std::chrono::milliseconds;

// Waits (bounded) until `done` holds; false when it never did.
bool WaitFor(const std::function<bool()>& done, milliseconds limit = milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

class DownloadAheadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    context.progressDialog = &hooked;
    InstallLoginStub();
  }
  void TearDown() override {
    // The login program of a finished run is let finish before its folder goes.
    if (context.state == STATE_LAUNCHING) WaitForLoginArgs();
    EngineTest::TearDown();
  }
  HookedView hooked;
};

// What the player sees and what ends up on disk, with and without downloads ahead: the same
// labels in the same order, the same bar, the same files. Bodies stay within one block, so the
// label sequence of the plain path does not depend on how the network cut the body.
struct SeenCase {
  const char* label;
  unsigned connections;
};
void PrintTo(const SeenCase& c, std::ostream* os) { *os << c.label; }

class WhatThePlayerSees : public DownloadAheadTest,
                          public ::testing::WithParamInterface<SeenCase> {};

TEST_P(WhatThePlayerSees, IsTheSameWithDownloadsAhead) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "data/f" + std::to_string(i) + ".txt";
    Publish(name, std::string(1000 + 700 * i, static_cast<char>('a' + i)), i % 3 == 0);
    names.push_back(name);
  }
  WriteManifest();
  InstallLocal("data/f5.txt", std::string(1000 + 700 * 5, 'f'));  // current: only counted
  context.options.aheadConnections = GetParam().connections;

  RunPatchWorker(context);

  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(ReadFile(names[i]), std::string(1000 + 700 * i, static_cast<char>('a' + i)));
    if (i == 5) continue;
    expected.push_back(names[i]);
    expected.push_back(names[i] + "(100  %)");
  }
  EXPECT_EQ(hooked.labels, expected);
  ASSERT_EQ(hooked.ratios.size(), 12u);
  EXPECT_EQ(hooked.ratios.back(), 1.0);
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(FileRequests(), 11u) << "each out-of-date file once, the current one never";
  EXPECT_TRUE(std::filesystem::is_empty("Temp")) << "small downloads never touch Temp/";
}

INSTANTIATE_TEST_SUITE_P(Cases, WhatThePlayerSees,
                         ::testing::Values(SeenCase{"None", 0}, SeenCase{"One", 1},
                                           SeenCase{"Eight", 8}),
                         RowName<&SeenCase::label>());

// Two names that differ only in case are one file on a Windows folder: the first spelling is
// installed and the other is counted without a request, here as there, with or without the
// downloads ahead.
class CaseSpellings : public DownloadAheadTest, public ::testing::WithParamInterface<SeenCase> {};

// The names in `folder`, as they are spelled there.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TestPath(folder))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace(name.begin(), name.end());
  }
  return names;
}

TEST_P(CaseSpellings, OnlyTheFirstSpellingIsInstalled) {
  publishFromMemory = true;
  Publish("Data/Map.pak", "first");
  Publish("data/map.PAK", "second spelling");
  Publish("\xA6\xB2.txt", "sigma");  // Greek capital Sigma
  Publish("\xA6\xD2.txt", "small sigma");
  WriteManifest();
  context.options.aheadConnections = GetParam().connections;

  RunPatchWorker(context);

  EXPECT_EQ(ReadFile("Data/Map.pak"), "first");
  EXPECT_EQ(NamesIn("Data"), std::set<std::string>{"Map.pak"});
  EXPECT_EQ(ReadFile("\u03a3.txt"), "sigma");
  const std::set<std::string> names = NamesIn(".");
  EXPECT_EQ(names.count("data") + names.count("\u03c3.txt"), 0u) << "a second spelling is there";
  EXPECT_EQ(names.count("Data") + names.count("\u03a3.txt"), 2u);
  EXPECT_EQ(context.doneEntries, 4u);
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(FileRequests(), 2u) << "no other spelling is asked for";
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseSpellings,
                         ::testing::Values(SeenCase{"None", 0}, SeenCase{"Eight", 8}),
                         RowName<&SeenCase::label>());

TEST_F(DownloadAheadTest, TheNextDownloadsAreUnderWayWhileTheWorkerHoldsAnEntry) {
  Publish("a.txt", "first");
  Publish("b.txt", "second");
  Publish("c.txt", "third");
  WriteManifest();
  bool aheadSeen = false;
  hooked.hook = [&](const std::string& label) {
    if (label == "a.txt") {
      aheadSeen = WaitFor([&] {
        return server.RequestCount("/b.txt.mz") == 1 && server.RequestCount("/c.txt.mz") == 1;
      });
    }
  };

  RunPatchWorker(context);

  EXPECT_TRUE(aheadSeen);
  EXPECT_EQ(server.RequestCount("/a.txt.mz"), 1u);
  EXPECT_EQ(server.RequestCount("/b.txt.mz"), 1u);
  EXPECT_EQ(server.RequestCount("/c.txt.mz"), 1u);
  EXPECT_EQ(ReadFile("c.txt"), "third");
}

// Nothing after an out-of-date new patcher is requested, however far ahead the downloads go;
// a current one is only counted and the rest of the manifest is fetched as usual.
struct PatcherAheadCase {
  const char* label;
  bool patcherCurrent;
};
void PrintTo(const PatcherAheadCase& c, std::ostream* os) { *os << c.label; }

class PatcherAhead : public DownloadAheadTest,
                     public ::testing::WithParamInterface<PatcherAheadCase> {};

TEST_P(PatcherAhead, NothingPastAnOutOfDatePatcherIsRequested) {
  const std::string client = "client version 2";
  Publish("a.txt", "one");
  Publish("b.txt", "two");
  Publish("patch.exx", client, true);
  for (int i = 0; i < 6; ++i) Publish("after" + std::to_string(i) + ".txt", "after");
  WriteManifest();
  InstallLocal("patch.exe", GetParam().patcherCurrent ? client : "old client");

  RunPatchWorker(context);
  // A stray request of the thread ahead would come after the run; give it the time.
  std::this_thread::sleep_for(milliseconds(200));

  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(server.RequestCount("/after" + std::to_string(i) + ".txt.mz"),
              GetParam().patcherCurrent ? 1u : 0u);
  }
  EXPECT_EQ(server.RequestCount("/patch.exx.mz"), GetParam().patcherCurrent ? 0u : 1u);
  EXPECT_EQ(context.selfUpdateReady.load(), GetParam().patcherCurrent ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatcherAhead,
                         ::testing::Values(PatcherAheadCase{"OutOfDate", false},
                                           PatcherAheadCase{"Current", true}),
                         RowName<&PatcherAheadCase::label>());

// A download ahead that fails in any way leaves the entry to the worker's own attempt, which
// is the first attempt as far as the player can tell: no broken-download state, no pause.
struct AheadFailureCase {
  const char* label;
  ScriptedReply first;
};
void PrintTo(const AheadFailureCase& c, std::ostream* os) { *os << c.label; }

ScriptedReply Cut(std::string body, size_t after) {
  ScriptedReply reply = Reply(200, std::move(body));
  reply.cutAfter = after;
  return reply;
}

class AheadFailure : public DownloadAheadTest,
                     public ::testing::WithParamInterface<AheadFailureCase> {};

TEST_P(AheadFailure, IsFetchedAgainByTheWorker) {
  const std::string content(5000, 'b');
  Publish("a.txt", "first");
  Publish("b.bin", content, true);
  WriteManifest();
  server.ScriptSequence("/b.bin.mz", {GetParam().first, Reply(200, content)});
  hooked.hook = [&](const std::string& label) {
    if (label == "a.txt") WaitFor([&] { return server.RequestCount("/b.bin.mz") == 1; });
  };

  RunPatchWorker(context);

  EXPECT_EQ(server.RequestCount("/b.bin.mz"), 2u);
  EXPECT_EQ(ReadFile("b.bin"), content);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(context.doneEntries, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AheadFailure,
                         ::testing::Values(AheadFailureCase{"Cut",
                                                            Cut(std::string(5000, 'b'), 1000)},
                                           AheadFailureCase{"NotFound", Reply(404, "missing")}),
                         RowName<&AheadFailureCase::label>());

// A download too large for memory is fetched ahead into the entry's file in Temp/ and
// installed from there; one that breaks off is continued by the worker from the bytes it left,
// as its first attempt. The label follows it while the worker waits for it.
struct LargeAheadCase {
  const char* label;
  std::optional<size_t> cutAfter;
};
void PrintTo(const LargeAheadCase& c, std::ostream* os) { *os << c.label; }

class LargeAhead : public DownloadAheadTest,
                   public ::testing::WithParamInterface<LargeAheadCase> {};

TEST_P(LargeAhead, StreamsToTempAndIsInstalledOrContinued) {
  std::string content(SMALL_DOWNLOAD + 300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  Publish("a.txt", "first");
  Publish("big.bin", content, true);
  WriteManifest();
  ScriptedReply first = Reply(200, content);
  first.headers.emplace_back("ETag", "\"v1\"");
  first.cutAfter = GetParam().cutAfter;
  ScriptedReply again = Reply(200, content);
  again.headers.emplace_back("ETag", "\"v1\"");
  server.ScriptSequence("/big.bin.mz", {first, again});
  bool aheadSeen = false;
  hooked.hook = [&](const std::string& label) {
    if (label == "a.txt")
      aheadSeen = WaitFor([&] { return server.RequestCount("/big.bin.mz") == 1; });
  };

  RunPatchWorker(context);

  EXPECT_TRUE(aheadSeen) << "requested while the worker held the entry before it";
  EXPECT_TRUE(ReadFile("big.bin") == content);
  const auto requests = server.Requests();
  std::vector<RecordedRequest> fetches;
  for (const RecordedRequest& r : requests) {
    if (r.path == "/big.bin.mz") fetches.push_back(r);
  }
  ASSERT_EQ(fetches.size(), GetParam().cutAfter ? 2u : 1u);
  if (GetParam().cutAfter) {
    EXPECT_EQ(fetches[1].Header("range"), "bytes=" + std::to_string(*GetParam().cutAfter) + "-");
    EXPECT_EQ(fetches[1].Header("if-range"), "\"v1\"");
  }
  EXPECT_EQ(clock.sleeps, 0) << "no failed attempt as far as the player can tell";
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_TRUE(std::filesystem::is_empty("Temp")) << "neither the download nor its record is left";
  // The label counts up to a whole file, never back.
  std::vector<std::string> big;
  for (const std::string& label : hooked.labels) {
    if (label.starts_with("big.bin(")) big.push_back(label);
  }
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(big.back(), "big.bin(100  %)");
  for (size_t i = 1; i < big.size(); ++i) EXPECT_LT(big[i - 1], big[i]) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeAhead,
                         ::testing::Values(LargeAheadCase{"Whole", std::nullopt},
                                           LargeAheadCase{"BrokenOff", 700000}),
                         RowName<&LargeAheadCase::label>());

// The memory that bodies waiting for the worker take is given back as the worker takes them:
// with room for three bodies, every later file is still under way before the worker reaches it.
TEST_F(DownloadAheadTest, TheMemoryOfATakenBodyIsFreeForTheNextDownloads) {
  constexpr int FILES = 12;
  constexpr size_t BODY = 1000;
  const auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".txt"); };
  const auto body = [](int i) { return std::string(BODY, static_cast<char>('a' + i)); };
  for (int i = 0; i < FILES; ++i) Publish(name(i), body(i), true);
  WriteManifest();
  context.options.aheadMemory = 3 * BODY;
  std::string notAhead;  // the first file the worker reached before its download had started
  hooked.hook = [&](const std::string& label) {
    for (int i = 0; i + 1 < FILES && notAhead.empty(); ++i) {
      if (label != name(i)) continue;
      const std::string next = std::string("/").append(name(i + 1)).append(".mz");
      if (!WaitFor([&] { return server.RequestCount(next) > 0; })) notAhead = next;
    }
  };

  RunPatchWorker(context);

  EXPECT_EQ(notAhead, "") << "not requested ahead";
  for (int i = 0; i < FILES; ++i) EXPECT_EQ(ReadFile(name(i)), body(i));
  EXPECT_EQ(FileRequests(), static_cast<size_t>(FILES));
}

// Bodies behind a large download wait until the worker has it and installs it: they take half
// of the memory, so that the other half can come while the worker installs it.
TEST_F(DownloadAheadTest, BodiesBehindALargeDownloadLeaveHalfTheMemory) {
  constexpr int FILES = 6;
  constexpr size_t BODY = 1000;
  const auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".txt"); };
  const auto path = [&](int i) { return std::string("/").append(name(i)).append(".mz"); };
  const std::string content(SMALL_DOWNLOAD + 1000, 'b');
  Publish("a.txt", "first");
  Publish("big.bin", content, true);
  for (int i = 0; i < FILES; ++i)
    Publish(name(i), std::string(BODY, static_cast<char>('c' + i)), true);
  WriteManifest();
  ScriptedReply slow = Reply(200, content);
  slow.answerAfter = milliseconds(1500);
  server.Script("/big.bin.mz", slow);
  context.options.aheadMemory = 4 * BODY;
  bool halfAhead = false;
  bool moreAhead = true;
  hooked.hook = [&](const std::string& label) {
    if (label != "a.txt") return;
    halfAhead = WaitFor([&] {
      return server.RequestCount("/big.bin.mz") == 1 && server.RequestCount(path(0)) == 1 &&
             server.RequestCount(path(1)) == 1;
    });
    // A third would start at once if it could: its room is there.
    moreAhead = WaitFor([&] { return server.RequestCount(path(2)) > 0; }, milliseconds(500));
  };

  RunPatchWorker(context);

  EXPECT_TRUE(halfAhead) << "the first two behind the large one are requested at once";
  EXPECT_FALSE(moreAhead) << "no more than half the memory behind the large download";
  EXPECT_TRUE(ReadFile("big.bin") == content);
  for (int i = 0; i < FILES; ++i)
    EXPECT_EQ(ReadFile(name(i)), std::string(BODY, static_cast<char>('c' + i)));
  EXPECT_EQ(FileRequests(), static_cast<size_t>(FILES + 2));
}

TEST_F(DownloadAheadTest, AHeldCancelHoldsTheDownloadsAheadToo) {
  Publish("a.txt", "first");
  for (const char* name : {"b.txt", "c.txt", "d.txt"}) {
    Publish(name, std::string("body of ") + name, true);
  }
  WriteManifest();
  // One connection ahead, busy with b while the user is asked.
  context.options.aheadConnections = 1;
  ScriptedReply slow = Reply(200, "body of b.txt");
  slow.stallBefore = milliseconds(100);
  server.Script("/b.txt.mz", slow);
  hooked.hook = [&](const std::string& label) {
    if (label == "a.txt") {
      WaitFor([&] { return server.RequestCount("/b.txt.mz") == 1; });
      context.cancel.Set(true);
    }
  };

  std::thread worker([&] { RunPatchWorker(context); });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(hooked.mutex);
    return hooked.ratios.size() == 1;
  })) << "the entry in hand is finished";
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(server.RequestCount("/c.txt.mz"), 0u);
  EXPECT_EQ(server.RequestCount("/d.txt.mz"), 0u);
  EXPECT_FALSE(FileExists("b.txt"));
  context.cancel.Set(false);
  worker.join();

  for (const char* name : {"b.txt", "c.txt", "d.txt"}) {
    EXPECT_EQ(ReadFile(name), std::string("body of ") + name);
    EXPECT_EQ(server.RequestCount(std::string("/") + name + ".mz"), 1u) << name;
  }
}

}  // namespace
