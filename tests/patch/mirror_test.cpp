#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "patch/context_mediators.h"
#include "patch/download_ahead.h"
#include "patch/install_ledger.h"
#include "patch/object_sources.h"
#include "patch/patch_worker.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"
#include "tests/support/test_signer.h"

namespace {

using namespace std::chrono_literals;

struct File {
  std::string name;
  std::string content;
  bool stored = false;
};

// The chosen update server and a mirror of the same release: the fixture's server is the
// mirror, `chosen` the server the player picked, both serving host/.
class Mirrors : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    chosen = std::make_unique<HttpTestServer>();
    chosen->ServeFolder("/", Folder() + "/host");
    chosenBase = chosen->BaseUrl() + "/";
    mirrorBase = server.BaseUrl() + "/";
    std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst",
                  chosenBase.c_str());
    std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", chosenBase.c_str());
    std::snprintf(context.updateServerLines[0], 255, "chosen %s\n", chosenBase.c_str());
    std::snprintf(context.updateServerLines[1], 255, "mirror %s\n", mirrorBase.c_str());
    publishHashes = true;
    publishObjects = true;
  }

  void PublishAll(const std::vector<File>& files) {
    for (const File& f : files) Publish(f.name, f.content, f.stored);
    WriteManifest();
  }
  void Sign() {
    context.options.trustedKeys = {signer.PublicKey()};
    context.options.gameId = TEST_GAME;
    WriteFile("host/Update.lst.sig2", signer.Sidecar("Update.lst", Manifest(), 1));
  }
  static std::string ObjectPath(const std::string& download) {
    const std::string hex = HexSha256(download);
    return "/objects/" + hex.substr(0, 2) + "/" + hex;
  }
  size_t ObjectRequests(const HttpTestServer& at) const {
    size_t n = 0;
    for (const auto& r : at.Requests()) n += r.path.starts_with("/objects/") ? 1 : 0;
    return n;
  }

  // The worker's run up to the end of the manifest, as RunPatchWorker has it, with the chosen
  // server gone once the manifest has come whole: no connection to it succeeds any more.
  void RunLosingChosenAfterManifest() {
    context.OpenManifest();
    chosen.reset();
    context.objectSources = std::make_shared<ObjectSources>(
        context.updateServerLines, std::size(context.updateServerLines), context.fileUrlFormat,
        clock, context.options.internetTimeouts, context.options.caFile);
    ContextAheadMediator mediator(context);
    std::unique_ptr<DownloadAhead> ahead;
    if (context.options.aheadConnections > 0) {
      ahead = std::make_unique<DownloadAhead>(mediator, context.options.aheadConnections,
                                              context.options.aheadMemory);
    }
    context.downloadAhead = ahead.get();
    while (!context.manifestDone && context.ProcessNextEntry() != 0) {
    }
    context.downloadAhead = nullptr;
    context.objectSources.reset();
    context.installs->FinishInstalls();
  }

  std::unique_ptr<HttpTestServer> chosen;
  std::string chosenBase;
  std::string mirrorBase;
  TestSigner signer;
};

enum class Failure { REFUSED, NOT_FOUND, SERVER_ERROR, STALL, TOO_SLOW, WRONG_BYTES };

struct FailoverCase {
  const char* label;
  Failure failure;
  unsigned ahead;     // connections fetching ahead of the worker; 0: the worker alone
  size_t largeBytes;  // one file this large (received in Temp/), 0: none
  bool signedClient;
};

void PrintTo(const FailoverCase& c, std::ostream* out) { *out << c.label; }

class Failover : public Mirrors, public ::testing::WithParamInterface<FailoverCase> {};

// However the chosen server fails the downloads, each comes from the mirror at once: no pause
// of the retry loop, nothing given up, every file as published, and a line on standard error.
TEST_P(Failover, EveryFailureOfTheChosenServerIsMadeGoodByTheMirrorAtOnce) {
  const FailoverCase& c = GetParam();
  context.options.aheadConnections = c.ahead;
  context.options.internetTimeouts.stall = c.failure == Failure::STALL ? 1000ms : 2000ms;
  context.options.internetTimeouts.minimumRate = 2000;
  context.options.internetTimeouts.slowWindow = 300ms;
  const std::vector<File> files = {
      {"a.txt", "first file"},
      {"data/b.txt", std::string(5000, 'b')},
      {"data/c.bin", c.largeBytes > 0 ? Noise(c.largeBytes) : "third, stored", true},
      {"d.txt", "fourth"},
  };
  PublishAll(files);
  if (c.signedClient) Sign();

  for (const File& f : files) {
    const std::string download = ReadFile("host/" + f.name + ".mz");
    ScriptedReply reply = Reply(200, download);
    switch (c.failure) {
      case Failure::REFUSED:
        continue;
      case Failure::NOT_FOUND:
        reply = Reply(404, HttpTestServer::NOT_FOUND_BODY);
        break;
      case Failure::SERVER_ERROR:
        reply = Reply(500, "busy");
        break;
      case Failure::STALL:
        reply.stallAfter = download.size() / 2;
        break;
      case Failure::TOO_SLOW:
        reply.trickleBytes = 1;
        reply.trickleDelay = 100ms;
        break;
      case Failure::WRONG_BYTES: {
        // Another file of the same size: it unpacks whole, to the wrong hash.
        std::string other = f.content;
        other[0] = static_cast<char>(other[0] ^ 1);
        reply = Reply(200, f.stored ? other : RawDeflate(other));
        break;
      }
    }
    chosen->Script(ObjectPath(download), reply);
  }

  ::testing::internal::CaptureStderr();
  if (c.failure == Failure::REFUSED) {
    RunLosingChosenAfterManifest();
  } else {
    RunPatchWorker(context);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();

  for (const File& f : files) EXPECT_TRUE(ReadFile(f.name) == f.content) << f.name;
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_TRUE(context.giveUp.entries.empty());
  EXPECT_NE(context.state.load(), STATE_RETRIES_EXHAUSTED);
  EXPECT_NE(said.find("downloads now from " + mirrorBase + " (" + chosenBase + " failed)"),
            std::string::npos)
      << said;
  // Each object came from the mirror once: nothing was asked of it twice. Ahead, a trickle that
  // no reader waited on may come whole all the same: only the waits count against the rate.
  if (c.failure == Failure::TOO_SLOW && c.ahead > 0) {
    EXPECT_LE(ObjectRequests(server), files.size());
  } else {
    EXPECT_EQ(ObjectRequests(server), files.size());
  }
  // The manifest is the chosen server's alone.
  EXPECT_EQ(server.RequestCount("/Update.lst"), 0u);
  EXPECT_EQ(server.RequestCount("/Update.lst.sig2"), 0u);
  // Worker alone, the chosen server is asked for the first download and then put last: the
  // wrong bytes once more past caches.
  if (c.ahead == 0 && chosen) {
    EXPECT_EQ(ObjectRequests(*chosen), c.failure == Failure::WRONG_BYTES ? 2u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Failover,
    ::testing::Values(FailoverCase{"RefusedAhead", Failure::REFUSED, 8, 0, true},
                      FailoverCase{"RefusedByTheWorkerLarge", Failure::REFUSED, 0, 3 << 20, true},
                      FailoverCase{"NotFoundAhead", Failure::NOT_FOUND, 8, 0, true},
                      FailoverCase{"NotFoundUnsignedAhead", Failure::NOT_FOUND, 8, 0, false},
                      FailoverCase{"ServerErrorByTheWorker", Failure::SERVER_ERROR, 0, 0, true},
                      FailoverCase{"StallAhead", Failure::STALL, 8, 0, true},
                      FailoverCase{"StallAheadLarge", Failure::STALL, 8, 3 << 20, true},
                      FailoverCase{"StallByTheWorkerLarge", Failure::STALL, 0, 3 << 20, true},
                      FailoverCase{"TooSlowAhead", Failure::TOO_SLOW, 8, 0, true},
                      FailoverCase{"TooSlowByTheWorker", Failure::TOO_SLOW, 0, 0, false},
                      FailoverCase{"WrongBytesByTheWorker", Failure::WRONG_BYTES, 0, 0, true},
                      FailoverCase{"WrongBytesAhead", Failure::WRONG_BYTES, 8, 0, true}),
    RowName<&FailoverCase::label>());

// A server dead for the whole run costs a failure for the first downloads, not one for each.
TEST_F(Mirrors, AServerThatFailedIsAskedLast) {
  std::vector<File> files;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    files.push_back({std::string("f").append(n).append(".txt"), std::string("file ").append(n)});
  }
  PublishAll(files);
  for (const File& f : files) {
    chosen->Script(ObjectPath(ReadFile("host/" + f.name + ".mz")), Reply(503, "down"));
  }
  ::testing::internal::CaptureStderr();
  RunPatchWorker(context);
  const std::string said = ::testing::internal::GetCapturedStderr();
  for (const File& f : files) EXPECT_TRUE(ReadFile(f.name) == f.content) << f.name;
  // At most the requests begun before the first answer came.
  EXPECT_LE(ObjectRequests(*chosen), context.options.aheadConnections + 1u);
  // One switch, one line.
  size_t switches = 0;
  for (size_t at = said.find("downloads now from"); at != std::string::npos;
       at = said.find("downloads now from", at + 1)) {
    ++switches;
  }
  EXPECT_EQ(switches, 1u) << said;
}

// Once it has failed, a server is asked after the others for a while, then in its turn again.
TEST(ObjectSourcesOrder, AFailedServerGoesLastUntilItsTimeIsUp) {
  FakeClock clock;
  char lines[3][255] = {"a http://a/\n", "b http://b/\n", "c http://c/\n"};
  ObjectSources sources(lines, 3, "http://b/%s", clock, {}, "");
  ASSERT_EQ(sources.Count(), 3u);  // the chosen one is not listed twice
  EXPECT_EQ(sources.Order(), (std::vector<size_t>{0, 1, 2}));
  sources.Failed(0);
  clock.now += 1000;
  sources.Failed(1);
  EXPECT_EQ(sources.Order(), (std::vector<size_t>{2, 0, 1}));
  clock.now += ObjectSources::ASKED_LAST_MS - 1000;
  EXPECT_EQ(sources.Order(), (std::vector<size_t>{0, 2, 1}));
  ManifestEntry entry;
  entry.name = "data/x.txt";
  EXPECT_EQ(sources.RequestPath(2, entry), "/data/x.txt.mz");
}

// A switch is told once, and a password in a listed URL is not.
TEST(ObjectSourcesOrder, ASwitchIsToldOnceWithoutThePasswordOfAUrl) {
  FakeClock clock;
  char lines[2][255] = {"a http://a/\n", "b https://user:secret@b:8443/up/\n"};
  ObjectSources sources(lines, 2, "http://a/%s", clock, {}, "");
  ::testing::internal::CaptureStderr();
  sources.Served(0);
  sources.Failed(0);
  sources.Served(1);
  sources.Served(1);
  sources.Served(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "patch: downloads now from https://b:8443/up/ (http://a/ failed)\n"
            "patch: downloads now from http://a/\n");
}

// No server has the download: the design's loop of 41 attempts 5 s apart, each attempt asking
// every server once; bytes of the wrong hash are never installed.
TEST_F(Mirrors, NoServerHavingItFallsBackToTheRetryLoop) {
  context.options.aheadConnections = 0;
  InstallLocal("a.txt", "old");
  PublishAll({{"a.txt", "new content"}});
  const std::string download = ReadFile("host/a.txt.mz");
  chosen->Script(ObjectPath(download), Reply(404, HttpTestServer::NOT_FOUND_BODY));
  server.Script(ObjectPath(download), Reply(200, RawDeflate("new contenT")));
  RunPatchWorker(context);
  EXPECT_EQ(ReadFile("a.txt"), "old");
  EXPECT_EQ(clock.sleeps, 41);
  EXPECT_EQ(clock.sleptMs, 41u * 5000u);
  EXPECT_EQ(ObjectRequests(*chosen), 41u);
  EXPECT_GE(ObjectRequests(server), 41u);
}

// Without a hash to check a mirror's bytes by, the chosen server alone, as the design has it.
TEST_F(Mirrors, ADownloadWithoutHashIsAskedOfTheChosenServerOnly) {
  context.options.aheadConnections = 8;
  publishHashes = false;
  publishObjects = false;
  PublishAll({{"a.txt", "new content"}});
  chosen->Script("/a.txt.mz", Reply(404, HttpTestServer::NOT_FOUND_BODY));
  RunPatchWorker(context);
  EXPECT_FALSE(FileExists("a.txt"));
  EXPECT_EQ(clock.sleeps, 41);
  EXPECT_EQ(server.Requests().size(), 0u);
}

}  // namespace
