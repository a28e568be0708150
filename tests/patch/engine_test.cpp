/*
 * Drives the patch engine against a local HTTP server and checks what it requested, installed,
 * showed and left behind. Many tests step through the manifest by hand, with OpenManifest and then
 * ProcessNextEntry until it returns 0; others call RunPatchWorker for a whole run, which ends with
 * the login program or a self-update. Replies scripted per path cut, delay, trickle or redirect an
 * answer. The fake clock counts the waits between attempts and the server's request log counts the
 * attempts, so retry rules are checked without real waiting.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "patch/download_names.h"
#include "patch/install_ledger.h"
#include "patch/manifest_entry.h"
#include "patch/patch_worker.h"
#include "patch/rate_limiter.h"
#include "platform/files/file_ops.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace fs = std::filesystem;

namespace {

// FileTime counts ticks of 100 ns, so 20000000 of them are two seconds, the smallest step a DOS
// stamp can express.
constexpr FileTime TWO_SECONDS = 20000000;

// --- Comparing the local file -------------------------------------------------------------

struct CompareCase {
  // Names the case in the test's name, through RowName, and in failure output, through PrintTo.
  const char* label;
  int64_t timeOffset;  // added to the entry's time on the local file
  int sizeOffset;      // added to the entry's size on the local file
  bool downloaded;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.label; }

class LocalCompare : public EngineTest, public ::testing::WithParamInterface<CompareCase> {};

// Each case changes at most one of time and size. A difference of a single step in either
// direction leads to a download; a file that matches in both is left alone without a request.
TEST_P(LocalCompare, DownloadsOnlyWhatDiffers) {
  const auto& c = GetParam();
  const std::string content = "content of the file";
  Publish("data/a.bin", content);
  WriteManifest();
  // The content has 19 bytes. An offset of -1 wraps in unsigned arithmetic to the intended 18, and
  // a positive offset appends one byte.
  const std::string local =
      c.sizeOffset > 0 ? content + "x" : content.substr(0, content.size() + c.sizeOffset);
  WriteFile("data/a.bin", local);
  ASSERT_TRUE(SetFileTimes("data/a.bin", TimeOf(DEFAULT_STAMP) + c.timeOffset));

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  EXPECT_EQ(FileRequests(), c.downloaded ? 1u : 0u);
  // An entry that is already current counts as done just like a downloaded one, so the bar reaches
  // 1/1 in every case.
  EXPECT_EQ(context.doneEntries, 1u);
  EXPECT_EQ(view.ratios, std::vector<double>{1.0});
  EXPECT_EQ(context.progressRatio.load(), 1.0);
  EXPECT_EQ(ReadFile("data/a.bin"), c.downloaded ? content : local);
  // The call after the last entry meets the end of the manifest: it returns 0 and sets
  // manifestDone, which tells this end from a run that gave up.
  EXPECT_EQ(context.ProcessNextEntry(), 0);
  EXPECT_TRUE(context.manifestDone);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalCompare,
                         ::testing::Values(CompareCase{"Equal", 0, 0, false},
                                           CompareCase{"TwoSecondsLater", +TWO_SECONDS, 0, true},
                                           CompareCase{"TwoSecondsEarlier",
                                                       -static_cast<int64_t>(TWO_SECONDS), 0, true},
                                           CompareCase{"OneByteLonger", 0, +1, true},
                                           CompareCase{"OneByteShorter", 0, -1, true}),
                         RowName<&CompareCase::label>());

// --- The new patcher ------------------------------------------------------------------------

struct PatcherCase {
  const char* label;
  const char* entryName;
  // Whether the local patch.exe holds the same bytes as the published entry.
  bool localExeEqual;
  // The expected outcome. In the cases below it is the opposite of localExeEqual, whatever the
  // letter case of the entry's name.
  bool selfUpdate;
};

void PrintTo(const PatcherCase& c, std::ostream* os) { *os << c.label; }

class NewPatcher : public EngineTest, public ::testing::WithParamInterface<PatcherCase> {};

TEST_P(NewPatcher, ComparesWithTheRunningClient) {
  const auto& c = GetParam();
  const std::string client = "client version 2";
  Publish("first.txt", "one");
  Publish(c.entryName, client, true);
  Publish("after.txt", "after");
  WriteManifest();
  // Both sides carry the default stamp, so the size decides: "client version 2" has 16 bytes and
  // "old client" has 10.
  InstallLocal("patch.exe", c.localExeEqual ? client : "old client");
  InstallLoginStub();

  RunPatchWorker(context);

  EXPECT_EQ(ReadFile("first.txt"), "one");
  // The absence of after.txt is demanded only for a self-update; the other branch below checks
  // that it was installed.
  EXPECT_FALSE(FileExists("after.txt") && c.selfUpdate)
      << "entries after the new patcher are not looked at";
  if (c.selfUpdate) {
    EXPECT_EQ(context.state.load(), STATE_SELF_UPDATE);
    EXPECT_EQ(context.selfUpdateReady.load(), 1);
    EXPECT_EQ(ReadFile("patch.exx"), client);
    EXPECT_EQ(context.manifestFile, nullptr) << "the manifest connection is closed";
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_FALSE(FileExists("login-args"));
  } else {
    EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
    EXPECT_FALSE(FileExists("patch.exx"));
    EXPECT_EQ(ReadFile("after.txt"), "after");
    EXPECT_EQ(context.selfUpdateReady.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NewPatcher,
                         ::testing::Values(PatcherCase{"LowerEqual", "patch.exx", true, false},
                                           PatcherCase{"LowerDifferent", "patch.exx", false, true},
                                           PatcherCase{"MixedCaseEqual", "Patch.EXX", true, false},
                                           PatcherCase{"MixedCaseDifferent", "Patch.EXX", false,
                                                       true}),
                         RowName<&PatcherCase::label>());

// --- Retries, broken downloads and an unreachable server -----------------------------------

TEST_F(EngineTest, FortyOneFailedAttemptsEndTheRunAndStillStartTheLoginProgram) {
  Publish("good.txt", "good");
  // Nothing under host/ answers to this name, so its requests get a 404 page.
  AddLine("10 10 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " 1 missing.bin");
  Publish("never.txt", "never reached");
  WriteManifest();
  InstallLoginStub();
  // Counts the worker's own attempts: a download ahead would add one request.
  context.options.aheadConnections = 0;

  RunPatchWorker(context);

  // Each failed attempt is followed by a wait of 5000 ms, the last one included, which makes
  // 205000 ms in all. The fake clock starts 4096 ms before its 32-bit wrap, so the first wait
  // already crosses it.
  EXPECT_EQ(clock.sleeps, 41);
  EXPECT_EQ(clock.sleptMs, 41u * 5000u);
  EXPECT_EQ(server.RequestCount("/missing.bin.mz"), 41u);
  EXPECT_EQ(context.retryCount, 0);
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  // Just good.txt is counted: the entry that used up the retries is not, and never.txt is not
  // reached.
  EXPECT_EQ(context.doneEntries, 1u);
  EXPECT_FALSE(FileExists("missing.bin")) << "a 404 page is never installed";
  EXPECT_FALSE(FileExists("never.txt"));
  // The program receives launchArgument with a dash put in front of it.
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  EXPECT_STREQ(context.commandLine, ".\\kelda_login.mpr -10.0.0.7:7000");
  EXPECT_EQ(view.closeRequests, 1);
}

TEST_F(EngineTest, TheRetryLimitCountsFromWhereTheLastEntryLeftIt) {
  // The compression field is left out, so the name stands where a number is expected and the line
  // does not parse.
  AddLine("10 10 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " missing.bin");
  AddLine("10 10 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " 1 missing.bin");
  WriteManifest();
  // Eleven more failures reach the limit, since 30 + 11 = 41. A count left by earlier entries
  // therefore shortens the retries of the next one.
  context.retryCount = 30;
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);  // four fields: skipped, not counted
  EXPECT_EQ(context.doneEntries, 0u);
  EXPECT_EQ(context.ProcessNextEntry(), 0);
  EXPECT_EQ(clock.sleeps, 11);
  EXPECT_EQ(context.state.load(), STATE_RETRIES_EXHAUSTED);
}

TEST_F(EngineTest, AnInstallThatAlwaysFailsGivesUpAfterFortyOneAttempts) {
  // The download arrives whole every time but is shorter than the manifest says.
  WriteFile("host/short.bin.mz", "abc");
  // Announces three bytes to download and a file of four, so the transfer succeeds and the install
  // is what fails.
  AddLine("3 4 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " 0 short.bin");
  WriteManifest();
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 0);
  // A failed install goes through the same retries as a failed request, and the file is requested
  // anew for each attempt.
  EXPECT_EQ(server.RequestCount("/short.bin.mz"), 41u);
  EXPECT_EQ(context.state.load(), STATE_RETRIES_EXHAUSTED);
  EXPECT_FALSE(FileExists("short.bin"));
}

TEST_F(EngineTest, ABrokenDownloadIsCountedAndNotRetriedUntilTheStateIsPatchingAgain) {
  // Large enough to be received in Temp/ rather than in memory.
  const std::string big(SMALL_DOWNLOAD + 200000, 'q');
  const std::string stamp = std::to_string(static_cast<int32_t>(DEFAULT_STAMP));
  Publish("cut.bin", big, true);
  AddLine("10 10 " + stamp + " 1 missing1.bin");
  AddLine("10 10 " + stamp + " 1 missing2.bin");
  WriteManifest();
  ScriptedReply cut;
  cut.body = big;
  // Fewer bytes arrive than SMALL_DOWNLOAD, yet a partial file is expected in Temp/: the announced
  // size decides where a download is received, not the amount that comes.
  cut.cutAfter = SMALL_DOWNLOAD / 2;
  server.Script("/cut.bin.mz", cut);
  InstallLocal("cut.bin", "old version");

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  // A body that breaks off is treated unlike a request that fails outright. The entry is counted
  // and the call returns 1, but the state changes to STATE_DOWNLOAD_FAILED, the file is not
  // requested again and the installed version stays.
  EXPECT_EQ(context.state.load(), STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(context.doneEntries, 1u);
  EXPECT_EQ(server.RequestCount("/cut.bin.mz"), 1u);
  EXPECT_EQ(ReadFile("cut.bin"), "old version");
  // The name in Temp/ is derived from the entry's URL without the .mz ending, together with the
  // entry's own name.
  const std::string partial = EntryTempPath((server.BaseUrl() + "/cut.bin").c_str(), "cut.bin");
  EXPECT_TRUE(FileExists(partial)) << "the partial download stays";
  EXPECT_LT(fs::file_size(partial), big.size());

  EXPECT_EQ(context.ProcessNextEntry(), 1);  // a later failing entry is not retried either
  EXPECT_EQ(server.RequestCount("/missing1.bin.mz"), 1u);
  EXPECT_EQ(context.doneEntries, 2u);
  EXPECT_EQ(clock.sleeps, 0);

  context.state = STATE_PATCHING;  // the user declined to stop: failures are retried again
  // Leaves room for two failures, the 40th and the 41st, hence two requests and two waits before
  // the call returns 0.
  context.retryCount = 39;
  EXPECT_EQ(context.ProcessNextEntry(), 0);
  EXPECT_EQ(server.RequestCount("/missing2.bin.mz"), 2u);
  EXPECT_EQ(clock.sleeps, 2);
  EXPECT_EQ(context.state.load(), STATE_RETRIES_EXHAUSTED);
}

TEST_F(EngineTest, ABodyLongerThanTheFileCanBeEndsTheDownloadAtThatLength) {
  // Stored: nothing beyond the file's own length; compressed: a quarter more and 64 KiB. An
  // endless body ends the same way; a long finite one keeps a regression from filling the disk.
  const struct {
    const char* name;
    bool stored;
    // The most bytes that may be left in Temp/: 100000 for the stored entry, and 100000 + 25000 +
    // 65536 = 190536 for the compressed one.
    uint64_t limit;
  } cases[] = {{"stored.bin", true, 100000}, {"deflated.bin", false, 100000 + 25000 + 65536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(c.name, std::string(100000, 'n'), c.stored);
    ScriptedReply tooLong;
    // 8 MiB, far above both limits, so a download that ran to the end of the body would show in
    // the size check below.
    tooLong.generatedLength = 8u << 20;
    server.Script(std::string("/") + c.name + ".mz", tooLong);
    InstallLocal(c.name, "old version");
  }
  WriteManifest();

  ASSERT_EQ(context.OpenManifest(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves STATE_DOWNLOAD_FAILED behind; starting from STATE_PATCHING makes the
    // failure seen below this entry's own.
    context.state = STATE_PATCHING;
    EXPECT_EQ(context.ProcessNextEntry(), 1);
    EXPECT_EQ(context.state.load(), STATE_DOWNLOAD_FAILED);
    EXPECT_EQ(server.RequestCount(std::string("/") + c.name + ".mz"), 1u);
    // This looks at leftovers of the earlier case too, so the cases run from the smaller limit to
    // the larger. In the other order, up to 190536 bytes from the compressed entry would be held
    // against the limit of 100000.
    for (const auto& left : fs::directory_iterator("Temp")) EXPECT_LE(left.file_size(), c.limit);
    EXPECT_EQ(ReadFile(c.name), "old version");
  }
  EXPECT_EQ(clock.sleeps, 0);
}

// A file request follows no redirect, and the redirect's own body is not the file, even when it
// has the file's size: the attempt fails like an unsent request.
TEST_F(EngineTest, ADownloadAnsweredWithARedirectIsNeverInstalled) {
  const std::string content = "new bytes";
  Publish("moved.bin", content, true);
  WriteManifest();
  // The body has the very bytes and length of the published file, so the status alone tells the
  // two apart.
  ScriptedReply redirect = Reply(302, content);
  redirect.headers = {{"Location", "/elsewhere/moved.bin.mz"}};
  server.Script("/moved.bin.mz", redirect);
  InstallLocal("moved.bin", "old");

  ASSERT_EQ(context.OpenManifest(), 1);
  // The answer counts as a failed attempt, so the call retries until the limit and returns 0 with
  // the installed file untouched.
  EXPECT_EQ(context.ProcessNextEntry(), 0);
  EXPECT_EQ(context.state.load(), STATE_RETRIES_EXHAUSTED);
  EXPECT_EQ(ReadFile("moved.bin"), "old");
  EXPECT_EQ(server.RequestCount("/elsewhere/moved.bin.mz"), 0u);
}

TEST_F(EngineTest, AnUnreachableServerShowsTheErrorTwiceAndStartsTheLoginProgram) {
  std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "http://127.0.0.1:%u/Update.lst",
                static_cast<unsigned>(UnusedPort()));
  InstallLoginStub();
  RunPatchWorker(context);
  // One box comes from opening the manifest, the other from opening it again when the first entry
  // is read.
  ASSERT_EQ(presenter.shown.size(), 2u);
  for (const auto& box : presenter.shown) {
    EXPECT_FALSE(box.text.empty());
    // The type also carries bits other than the icon, so the mask picks out the icon before the
    // comparison.
    EXPECT_EQ(box.type & BOX_ICON_MASK, BOX_ICON_ERROR);
  }
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
}

struct ManifestStatusCase {
  const char* label;
  int status;
  // Sent with the status. Where it is not empty, it holds a line shaped like an entry for a file
  // named x.
  const char* body;
};

void PrintTo(const ManifestStatusCase& c, std::ostream* os) { *os << c.label; }

class ManifestStatus : public EngineTest,
                       public ::testing::WithParamInterface<ManifestStatusCase> {};

// Only a 2xx answer is the manifest: an error page, an answer to a condition the client never
// asked, or a redirect that leads nowhere is said to the user and never read as entries.
TEST_P(ManifestStatus, AnAnswerOutside2xxIsNotReadAsEntries) {
  const auto& c = GetParam();
  server.Script("/Update.lst", Reply(c.status, c.body));
  EXPECT_EQ(context.OpenManifest(), 0);
  ASSERT_EQ(presenter.shown.size(), 1u);
  // A search from the end limited to position 0 is a test for a prefix. Box texts are GBK, so the
  // UTF-8 literal is converted before it is compared.
  EXPECT_EQ(presenter.shown[0].text.rfind(*Utf8ToGbk("服务器没有提供更新列表\n"), 0), 0u)
      << presenter.shown[0].text;
  EXPECT_NE(presenter.shown[0].text.find(std::to_string(c.status)), std::string::npos);
  // Going on after the failed open yields no entry: neither a file x nor a .mz request may come
  // from the scripted body.
  EXPECT_EQ(context.ProcessNextEntry(), 0);
  EXPECT_FALSE(FileExists("x"));
  EXPECT_EQ(FileRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestStatus,
    ::testing::Values(ManifestStatusCase{"NotFound", 404, "<!DOCTYPE html>\n1 1 1 1 x\n"},
                      ManifestStatusCase{"MultipleChoices", 300, "t\n1 2 3\n1\n1 1 1 0 x\n"},
                      ManifestStatusCase{"FoundWithoutLocation", 302, "t\n1 2 3\n1\n1 1 1 0 x\n"},
                      ManifestStatusCase{"NotModified", 304, ""}),
    RowName<&ManifestStatusCase::label>());

// The manifest's answer comes after the time-out, before a reader would give up waiting for the
// body: the request that timed out is over, so the first entry read fails on it, the reopen
// times out as well, and the run ends with the login program. Nothing of the late answer is read.
TEST_F(EngineTest, AManifestAnsweredAfterTheTimeOutIsNeverRead) {
  Publish("a.txt", "aaa");
  // Announces seven entries, so that totalEntries would become 7 instead of staying 0 if the late
  // header were read after all.
  WriteManifest(7);
  ScriptedReply late;
  // Manifest() reads host/Update.lst back, so WriteManifest has to run first.
  late.body = Manifest();
  late.answerAfter = std::chrono::milliseconds(600);
  server.Script("/Update.lst", late);
  // The client gives up at 400 ms, 200 ms before the answer is due.
  context.options.internetTimeouts.stall = std::chrono::milliseconds(400);
  InstallLoginStub();

  RunPatchWorker(context);

  EXPECT_EQ(presenter.shown.size(), 2u);
  for (const auto& box : presenter.shown) {
    EXPECT_NE(box.text.find("timed out"), std::string::npos) << box.text;
  }
  EXPECT_EQ(server.RequestCount("/Update.lst"), 2u);
  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_FALSE(FileExists("a.txt"));
  EXPECT_EQ(context.totalEntries, 0u);
  EXPECT_EQ(context.doneEntries, 0u);
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
}

// A host that never stalls but sends next to nothing: the manifest read line by line, or a
// download, below the minimum rate fails as a cut does. The player's cap below that minimum
// holds the reader back, which is never the host's fault.
struct SlowHostCase {
  const char* label;
  // At most one of the two trickle flags is set in a case; with neither, the cap alone slows the
  // transfer.
  bool manifestTrickled;
  bool fileTrickled;
  uint64_t cap;  // the player's rate cap, bytes a second (0: none)
};

void PrintTo(const SlowHostCase& c, std::ostream* os) { *os << c.label; }

class SlowHost : public EngineTest, public ::testing::WithParamInterface<SlowHostCase> {};

// Runs the worker against a host that sends too slowly, or with a cap that slows the reader. A
// trickled manifest ends the run before any download, a trickled file is given up after one
// request, and a capped download must still succeed.
TEST_P(SlowHost, BelowTheMinimumRateIsAFailedAttempt) {
  const SlowHostCase& c = GetParam();
  // With a cap of 400000 bytes a second the minimum becomes 1600000, which the capped reader
  // cannot reach; that must not be held against the host. Without a cap the minimum is 2000.
  context.options.internetTimeouts.minimumRate = c.cap > 0 ? 4 * c.cap : 2000;
  context.options.internetTimeouts.slowWindow = std::chrono::milliseconds(300);
  if (c.cap > 0) {
    context.options.rateLimiter = std::make_shared<RateLimiter>();
    context.options.rateLimiter->SetRate(c.cap);
  }
  // At its cap the large content takes about a second, well past the 300 ms window, so the rate is
  // judged while the cap is at work. The trickled content needs just 200 bytes to last long
  // enough.
  const std::string content = c.cap > 0 ? std::string(400000, 'c') : std::string(200, 'c');
  Publish("slow.bin", content, true);
  Publish("after.txt", "after");
  WriteManifest();
  InstallLocal("slow.bin", "old version");
  InstallLoginStub();
  const auto trickled = [](std::string body) {
    ScriptedReply reply;
    reply.body = std::move(body);
    // One byte every 50 ms is about 20 bytes a second, against a minimum of 2000. Data keeps
    // coming, so the stall time-out of 2000 ms does not fire and it is the rate check that ends
    // the transfer.
    reply.trickleBytes = 1;
    reply.trickleDelay = std::chrono::milliseconds(50);
    return reply;
  };
  if (c.manifestTrickled) server.Script("/Update.lst", trickled(Manifest()));
  if (c.fileTrickled) server.Script("/slow.bin.mz", trickled(content));

  RunPatchWorker(context);

  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  if (c.manifestTrickled) {
    // Opened, and opened again on the first entry's read: both fail, each with its box.
    EXPECT_EQ(server.RequestCount("/Update.lst"), 2u);
    ASSERT_EQ(presenter.shown.size(), 2u);
    for (const auto& box : presenter.shown) {
      EXPECT_NE(box.text.find("bytes a second came for 300 ms"), std::string::npos) << box.text;
    }
    EXPECT_EQ(FileRequests(), 0u);
    // No entry was reached, so the download checks below do not apply to this case.
    return;
  }
  // A download given up on is named before the login program starts.
  ASSERT_EQ(presenter.shown.size(), c.fileTrickled ? 1u : 0u);
  if (c.fileTrickled) {
    // The box text is GBK while the string table is read as UTF-8, so both are compared as UTF-8.
    const std::string shown = GbkToUtf8Lossy(presenter.shown[0].text);
    EXPECT_NE(shown.find("slow.bin"), std::string::npos) << shown;
    EXPECT_NE(shown.find(LoadStringUtf8(IDS_GAVE_UP_BROKEN)), std::string::npos) << shown;
  }
  // One request in both remaining cases: the capped download succeeds at once, and the trickled
  // one counts as broken off, which is not retried.
  EXPECT_EQ(server.RequestCount("/slow.bin.mz"), 1u);
  EXPECT_EQ(ReadFile("slow.bin"), c.fileTrickled ? "old version" : content);
  EXPECT_EQ(ReadFile("after.txt"), "after") << "the run goes on with the next entry";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowHost,
                         ::testing::Values(SlowHostCase{"TheManifestTrickled", true, false, 0},
                                           SlowHostCase{"ADownloadTrickled", false, true, 0},
                                           SlowHostCase{"ACapBelowTheMinimum", false, false,
                                                        400000}),
                         RowName<&SlowHostCase::label>());

TEST_F(EngineTest, AReadFailureInTheManifestReopensItAndCountsFromTheStart) {
  Publish("a.txt", "aaa");
  Publish("b.txt", "bbb");
  Publish("c.txt", "ccc");
  WriteManifest();
  const std::string manifest = Manifest();
  ScriptedReply broken;
  broken.body = manifest;
  // The answer stops after "b.t", so the first entry is complete and the second is not.
  broken.cutAfter = manifest.find("b.txt") + 3;  // inside the second entry line
  ScriptedReply whole;
  whole.body = manifest;
  // The first request gets the cut answer and the reopen gets the whole one.
  server.ScriptSequence("/Update.lst", {broken, whole});

  ASSERT_EQ(context.OpenManifest(), 1) << (presenter.shown.empty() ? "" : presenter.shown[0].text);
  EXPECT_EQ(context.ProcessNextEntry(), 1);  // a.txt
  EXPECT_EQ(context.doneEntries, 1u);
  // This call only recovers: it returns 1 so that the caller goes on, but the count falls back to
  // 0 and reading starts again at a.txt.
  EXPECT_EQ(context.ProcessNextEntry(), 1);  // the read fails: reopened
  EXPECT_EQ(context.doneEntries, 0u);
  while (context.ProcessNextEntry() == 1) {
  }
  // The second pass counts a.txt, b.txt and c.txt. The first of them was installed before the
  // failure and now matches its entry, so it is not requested again.
  EXPECT_EQ(context.doneEntries, 3u);
  EXPECT_EQ(server.RequestCount("/a.txt.mz"), 1u) << "an installed file is only counted";
  EXPECT_EQ(ReadFile("b.txt"), "bbb");
  EXPECT_EQ(ReadFile("c.txt"), "ccc");
  EXPECT_TRUE(presenter.shown.empty());
}

// --- Entries of every shape ----------------------------------------------------------------

TEST_F(EngineTest, MoreOrFewerEntriesThanAnnouncedAreAllProcessed) {
  Publish("1.txt", "1");
  Publish("2.txt", "2");
  Publish("3.txt", "3");
  // Announces two entries for three lines. The count serves the progress bar and does not end the
  // loop.
  WriteManifest(2);
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.totalEntries, 2u);
  while (context.ProcessNextEntry() == 1) {
  }
  // Done over announced: 1/2, 2/2 and 3/2. The ratio is not held at 1.
  EXPECT_EQ(view.ratios, (std::vector<double>{0.5, 1.0, 1.5}));
  EXPECT_TRUE(FileExists("3.txt"));

  view.ratios.clear();
  WriteManifest(9);
  ASSERT_EQ(context.OpenManifest(), 1);
  // The second pass counts from zero, so its third entry gives 3/9; with the 3 of the first pass
  // still in the count it would give 6/9.
  context.doneEntries = 0;
  while (context.ProcessNextEntry() == 1) {
  }
  EXPECT_EQ(view.ratios.back(), 3.0 / 9.0);
}

TEST_F(EngineTest, AHeaderAnnouncingNoEntriesGivesAFullBar) {
  Publish("1.txt", "1");
  // Dividing one finished entry by zero would give no usable ratio, so a full bar is reported
  // instead.
  WriteManifest(0);
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  EXPECT_EQ(view.ratios, std::vector<double>{1.0});
}

TEST_F(EngineTest, TheBarIsLeftAloneOnceTheDialogHasEnded) {
  Publish("1.txt", "1");
  WriteManifest();
  // Stands for a dialog that has ended. The entry is still processed, but neither the view nor
  // progressRatio is told of it.
  view.continueModal = false;
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  EXPECT_TRUE(view.ratios.empty());
  EXPECT_EQ(context.progressRatio.load(), 0.0);
}

// Nothing is read, so the download is empty: an empty file whether the entry is stored or
// compressed, with no retry.
TEST_F(EngineTest, ACompressedSizeOfZeroInstallsAnEmptyFileWithoutReading) {
  const std::string stamp = std::to_string(static_cast<int32_t>(DEFAULT_STAMP));
  const std::vector<std::string> names = {"stored.dat", "compressed.dat"};
  for (size_t i = 0; i < names.size(); ++i) {
    WriteFile("host/" + names[i] + ".mz", "not read");
    // The index doubles as the compression field: 0 for stored.dat and 1 for compressed.dat.
    AddLine("0 0 " + stamp + " " + std::to_string(i) + " " + names[i]);
  }
  WriteManifest();
  ASSERT_EQ(context.OpenManifest(), 1);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(context.ProcessNextEntry(), 1);
    // The request is still sent once; it is the body that goes unread, so the text "not read" must
    // not end up in the file.
    EXPECT_EQ(server.RequestCount("/" + name + ".mz"), 1u);
    ASSERT_TRUE(FileExists(name));
    EXPECT_EQ(fs::file_size(name), 0u);
    EXPECT_EQ(GetFileInfo(name)->lastWrite, TimeOf(DEFAULT_STAMP));
  }
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(context.state.load(), STATE_PATCHING);
  EXPECT_TRUE(fs::is_empty("Temp"));
}

TEST_F(EngineTest, ThePercentageIsTruncatedAndMayPassAHundred) {
  const std::string body29(29, 'x');
  WriteFile("host/p29.bin.mz", body29);
  // The percentage is bytes received over the first number, 29 of 100. As a double, 0.29 * 100
  // comes to just under 29, so cutting off the fraction shows 28.
  AddLine("100 29 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " 0 p29.bin");
  const std::string body300(300, 'y');
  WriteFile("host/p300.bin.mz", body300);
  // 300 bytes against an announced 100 show as 300 percent. The install still succeeds because the
  // second number, the file's size, matches.
  AddLine("100 300 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " 0 p300.bin");
  WriteManifest();
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  // The bare name is shown first, then the name with the percentage padded to three places.
  EXPECT_EQ(view.labels, (std::vector<std::string>{"p29.bin", "p29.bin( 28  %)", "p300.bin",
                                                   "p300.bin(300  %)"}));
  EXPECT_EQ(ReadFile("p300.bin"), body300) << "a body longer than announced is received whole";
}

TEST_F(EngineTest, TheLabelChangesOnlyWithThePercentage) {
  // 131072 bytes, enough to arrive in several pieces, some of which may leave the percentage as it
  // was.
  const std::string big(4 * 32768, 'z');
  Publish("big.bin", big, true);
  WriteManifest();
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  ASSERT_FALSE(view.labels.empty());
  EXPECT_EQ(view.labels.front(), "big.bin");
  EXPECT_EQ(view.labels.back(), "big.bin(100  %)");
  // Room for the bare name and one label for each percentage from 1 to 100.
  EXPECT_LE(view.labels.size(), 101u);
  for (size_t i = 1; i < view.labels.size(); ++i) EXPECT_NE(view.labels[i], view.labels[i - 1]);
}

TEST_F(EngineTest, NamesWithPercentSignsFoldersAndGbkBytesInstallUnderTheirNames) {
  // Used as a format string, this name would read arguments that are not there; it has to come
  // through unchanged in the URL, the label and the file name.
  Publish("100%s%d.txt", "percent");
  Publish("maps/same.dat", "first");
  // Shares its base name with the entry before. Each must keep its own content, although the
  // folder is not part of the place in Temp/ that both downloads go through.
  Publish("sounds\\same.dat", "second");
  // The literal is split before "b" because a hex escape takes in all hex digits that follow it,
  // and "b" is one.
  Publish(
      "\xD6\xD0\\a\x81\x5C"
      "b.txt",
      "gbk");  // 0x81 0x5C: a character whose trail is "\"
  WriteManifest();
  RunPatchWorker(context);
  EXPECT_EQ(ReadFile("100%s%d.txt"), "percent");
  EXPECT_EQ(ReadFile("maps/same.dat"), "first");
  EXPECT_EQ(ReadFile("sounds/same.dat"), "second");
  // The bytes D6 D0 become 中 and 81 5C become 乗. Taking the 5C for a separator would create one
  // more folder and a file named b.txt.
  EXPECT_EQ(ReadFile("中/a乗b.txt"), "gbk");
  EXPECT_NE(std::find(view.labels.begin(), view.labels.end(), "100%s%d.txt(100  %)"),
            view.labels.end());
  EXPECT_TRUE(presenter.shown.empty());
}

TEST_F(EngineTest, EntriesThatCanNeverBeInstalledAreCountedWithoutARequest) {
  const std::string stamp = std::to_string(static_cast<int32_t>(DEFAULT_STAMP));
  // This name climbs out of the game folder and the next is an absolute path; both are refused
  // because they lead outside it.
  AddLine("3 3 " + stamp + " 0 ../outside.txt");
  AddLine("3 3 " + stamp + " 0 /abs.txt");
  // A stamp of 0 has month 0 and day 0, which is no date, so the file could not be given its time.
  AddLine("3 3 0 0 badtime.txt");
  AddLine("");
  AddLine("<html>");
  WriteManifest();
  ASSERT_EQ(context.OpenManifest(), 1);
  while (context.ProcessNextEntry() == 1) {
  }
  // The three lines that parse are counted although they are refused. The empty line and the one
  // with the tag do not parse and are skipped without being counted.
  EXPECT_EQ(context.doneEntries, 3u);
  EXPECT_EQ(FileRequests(), 0u);
}

// The step copies a name into a buffer of 260 bytes: 259 bytes and its NUL fit, longer names
// are passed over without a request (and counted).
TEST_F(EngineTest, NamesUpToTheBufferAreInstalledAndLongerOnesPassedOver) {
  const struct {
    size_t length;
    bool installed;
  } rows[] = {{259, true}, {260, false}, {261, false}};
  std::vector<std::string> names;
  for (const auto& row : rows) {
    // Folders keep every piece within what a file system takes for one name.
    const std::string folder = std::string(100, 'd') + std::to_string(row.length) + "/";
    // The folder part takes 104 bytes, so a name of 259 bytes ends in a piece of 155, or 158 with
    // the .mz that the server's copy carries.
    names.push_back(folder + std::string(row.length - folder.size(), 'f'));
    Publish(names.back(), "content " + std::to_string(row.length));
  }
  WriteManifest();
  ASSERT_EQ(context.OpenManifest(), 1);
  while (context.ProcessNextEntry() == 1) {
  }
  // All three are counted, including the two that were passed over.
  EXPECT_EQ(context.doneEntries, 3u);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("a name of " + std::to_string(rows[i].length) + " bytes");
    ASSERT_EQ(names[i].size(), rows[i].length);
    EXPECT_EQ(FileExists(names[i]), rows[i].installed);
    // A name that does not fit leads to no request at all, not to a request for a shortened name.
    EXPECT_EQ(server.RequestCount("/" + names[i] + ".mz"), rows[i].installed ? 1u : 0u);
  }
}

// A download is written to Temp/ under its base name: an entry directly in Temp/ would be its
// own download (installed over itself, then deleted as the download) and would be overwritten by
// every download of its base name. Such entries are counted without a request, like unsafe
// names; a folder inside Temp/ is an ordinary folder.
TEST_F(EngineTest, EntriesDirectlyInTheDownloadFolderAreCountedWithoutARequest) {
  Publish("Temp/a.txt", "aaa");
  Publish(".\\Temp\\b.txt", "bbb");
  Publish("Temp/sub/c.txt", "deep");
  Publish("c.txt", "top");       // downloaded to Temp/c.txt, beside the folder of the entry before
  // Refused on other systems as well, so the folder's name is matched without regard to letter
  // case.
  Publish("temp/d.txt", "ddd");  // the same folder on Windows
  WriteManifest();
  ASSERT_EQ(context.OpenManifest(), 1);
  while (context.ProcessNextEntry() == 1) {
  }
  EXPECT_EQ(context.doneEntries, 5u);
  // Two of the five entries are fetched: Temp/sub/c.txt and c.txt.
  EXPECT_EQ(FileRequests(), 2u);
  EXPECT_EQ(ReadFile("Temp/sub/c.txt"), "deep");
  EXPECT_EQ(ReadFile("c.txt"), "top");
  EXPECT_FALSE(FileExists("Temp/a.txt"));
  EXPECT_FALSE(FileExists("Temp/b.txt"));
  EXPECT_FALSE(FileExists("temp/d.txt"));
  EXPECT_EQ(clock.sleeps, 0);
}

TEST(ManifestEntryParse, ReadsFiveFieldsOrNothing) {
  // Leading blanks are skipped and text after the name is ignored. The stamp is written signed, so
  // -1 reads as 0xFFFFFFFF, while the file size takes the full unsigned range up to 4294967295.
  auto entry = ParseManifestEntry("  -5 4294967295 -1 7 some/name.dat trailing\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->compressedSize, -5);
  EXPECT_EQ(entry->fileSize, 4294967295u);
  EXPECT_EQ(entry->timeStamp, 0xFFFFFFFFu);
  EXPECT_EQ(entry->compression, 7);
  EXPECT_EQ(entry->name, "some/name.dat");
  // Too few fields, a word where a number belongs and a number of 2^32 are all refused. In the
  // last line the compression field is left out and the name starts with a digit: reading 1 as the
  // field and x.dat as the name would give a false entry, so a number has to end at a blank.
  for (const char* bad : {"", "\n", "1 2 3 4", "1 2 3 x name", "1 2 3 4294967296 n", "a b c d e",
                          "10 20 30 1x.dat"}) {
    EXPECT_FALSE(ParseManifestEntry(bad)) << bad;
  }
  // Only the %s is replaced. The %20 in the address and the %d in the name pass through, which a
  // printf call with this format would not allow.
  EXPECT_EQ(FormatFileUrl("http://h/a%20b/%s", "x%d.txt"), "http://h/a%20b/x%d.txt");
}

TEST(ManifestEntryParse, TheCountIsANonNegativeNumberOrNothing) {
  // The largest count is 2147483647, the top of a signed 32-bit number, and one more is refused.
  // Text after the number is allowed, text before it is not, and 0 is a valid count, distinct from
  // no count.
  const struct {
    const char* line;
    std::optional<uint32_t> count;
  } cases[] = {
      {"36\n", 36u},
      {"  7 entries\n", 7u},
      {"0\n", 0u},
      {"2147483647\n", 2147483647u},
      {"-1\n", std::nullopt},
      {"2147483648\n", std::nullopt},
      {"\n", std::nullopt},
      {"x12\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseManifestCount(c.line), c.count) << c.line;
}

// --- The login program and a whole run ----------------------------------------------------

struct ArgumentCase {
  const char* name;
  // Put into launchArgument as it stands. Several cases hold text that a shell would act on.
  const char* argument;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class LoginArgument : public EngineTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(LoginArgument, ReachesTheProgramAsOneArgumentUntouched) {
  // No entries were published, so the run goes straight to starting the login program.
  WriteManifest();
  InstallLoginStub();
  const char* argument = GetParam().argument;
  std::snprintf(context.launchArgument, sizeof context.launchArgument, "%s", argument);
  RunPatchWorker(context);
  // The stub writes one line per argument, so a value split at its blank would show as two
  // elements.
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{std::string("-") + argument});
  // A shell reading the command line would have run the touch command and created this file.
  EXPECT_FALSE(FileExists("pwned"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginArgument,
                         ::testing::Values(ArgumentCase{"Plain", "plain"},
                                           ArgumentCase{"SecondCommandAfterASemicolon",
                                                        "a;touch pwned"},
                                           ArgumentCase{"CommandSubstitution", "$(touch pwned)"},
                                           ArgumentCase{"Quotes", "it's \"q\""},
                                           ArgumentCase{"Backticks", "`touch pwned`"},
                                           ArgumentCase{"TwoWords", "two words"}),
                         RowName<&ArgumentCase::name>());

// Delivered for the first time, the login program is a new file like any other: it must still
// be able to start.
TEST_F(EngineTest, ANewLoginProgramDeliveredByTheManifestIsStarted) {
  // InstallLoginStub is not called here, so nothing in the test sets the execute bit; the run has
  // to leave the program in a state in which it can start.
  Publish("kelda_login.mpr", LoginStub());
  WriteManifest();
  RunPatchWorker(context);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
}

// Downloads that killed runs left in Temp/ are of no use once every entry is current; a run that
// did not get there may still need them, and a newer one belongs to a run still going.
TEST_F(EngineTest, ACompletedRunRemovesTheDownloadsThatEarlierRunsLeft) {
  struct {
    const char* label;
    // A new name for each row, because the entry lines add up over the loop: files of earlier rows
    // stay in the manifest, and done.bin is already current by the second row.
    const char* file;
    bool cut;
    bool manifestMissing;  // the manifest answers 404: it was never read to its end
    // Whether the old leftovers are expected to be gone. This holds just for the row whose run
    // gets through the whole manifest without a failure.
    bool oldRemoved;
  } rows[] = {{"completed", "done.bin", false, false, true},
              {"a download broke off", "cut.bin", true, false, false},
              {"the manifest is missing", "unlisted.bin", false, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row gets a context of its own, so no state or count carries over. It has no progress
    // dialog, and the worker has to run without one.
    CPatchContext run;
    std::memcpy(run.manifestUrl, context.manifestUrl, sizeof run.manifestUrl);
    std::memcpy(run.fileUrlFormat, context.fileUrlFormat, sizeof run.fileUrlFormat);
    run.options.clock = &clock;
    run.state = STATE_PATCHING;
    Publish(row.file, std::string(100000, 'x'), true);
    WriteManifest();
    if (row.cut) {
      ScriptedReply cut;
      cut.body = std::string(100000, 'x');
      // The download ends after 1000 of its 100000 bytes, so the entry is not current when the
      // manifest has been read to its end.
      cut.cutAfter = 1000;
      server.Script(std::string("/") + row.file + ".mz", cut);
    }
    if (row.manifestMissing) server.Script("/Update.lst", Reply(404, "not here"));
    // The client's leftovers are a base name with eight hex digits, the same with .resume, and a
    // name with sixteen hex digits and .zd. Each kind is made here so that the cleanup has to know
    // all three.
    WriteFile("Temp/killed.bin.0123abcd", "left by a killed run");
    WriteFile("Temp/killed.bin.0123abcd.resume", "its record");
    WriteFile("Temp/killed.bin.0123456789abcdef.zd", "a delta left by a killed run");
    WriteFile("Temp/running.bin.0123abcd", "being written by a run still going");
    // Put there by someone else: not a name of the client's, however old.
    WriteFile("Temp/notes.txt", "the player's");
    const auto now = fs::file_time_type::clock::now();
    // All four are made an hour old, notes.txt among them, so that its name and not its age is
    // what spares it.
    for (const char* old : {"Temp/killed.bin.0123abcd", "Temp/killed.bin.0123abcd.resume",
                            "Temp/killed.bin.0123456789abcdef.zd", "Temp/notes.txt"})
      fs::last_write_time(old, now - std::chrono::hours(1));
    // A time one minute ahead is later than the start of this run, as for a file another run is
    // still writing.
    fs::last_write_time("Temp/running.bin.0123abcd", now + std::chrono::minutes(1));
    // Written by another run in the same second as this run starts, a little later: the file
    // system's clock, early enough in its second that the run starts within it.
#ifdef _WIN32
    // Windows stamps files from the system's clock, in ticks of 100 ns since 1601.
    constexpr int64_t TICKS_PER_SECOND = 10000000;
    constexpr int64_t SECONDS_BEFORE_1970 = 11644473600;
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    // With more than half of the second gone, waits for the next one. At 0.7 s the sleep is 1.01 -
    // 0.7 = 0.31 s and ends 10 ms into the new second, which leaves time for the run to start
    // within it.
    if (std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() % 1000000000 >
        500000000) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(
          1010000000 -
          std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() % 1000000000));
      sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    }
    WriteFile("Temp/this-second.bin.0123abcd", "written just after the run started");
    const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    // The last tick of that second: the whole seconds since 1601 turned into ticks, plus 9999999.
    // The file is thus later than the run's start, but shares its second.
    ASSERT_TRUE(
        SetFileTimes("Temp/this-second.bin.0123abcd",
                     static_cast<FileTime>((second + SECONDS_BEFORE_1970) * TICKS_PER_SECOND +
                                           TICKS_PER_SECOND - 1)));
#else
    timespec second{};
    // The coarse clock is the one Linux commonly stamps files from. It can lag a little behind the
    // precise clock, so the second has to be taken from here.
    clock_gettime(CLOCK_REALTIME_COARSE, &second);
    if (second.tv_nsec > 500000000) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(1010000000 - second.tv_nsec));
      clock_gettime(CLOCK_REALTIME_COARSE, &second);
    }
    WriteFile("Temp/this-second.bin.0123abcd", "written just after the run started");
    // Access time and modification time, both set to the last nanosecond of the second.
    const timespec lastNanosecond[2] = {{second.tv_sec, 999999999}, {second.tv_sec, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, "Temp/this-second.bin.0123abcd", lastNanosecond, 0), 0);
#endif

    RunPatchWorker(run);
    // A leftover, its record and a delta share one fate: removed after a completed run, kept after
    // the other two.
    EXPECT_EQ(FileExists("Temp/killed.bin.0123abcd"), !row.oldRemoved);
    EXPECT_EQ(FileExists("Temp/killed.bin.0123abcd.resume"), !row.oldRemoved);
    EXPECT_EQ(FileExists("Temp/killed.bin.0123456789abcdef.zd"), !row.oldRemoved);
    EXPECT_TRUE(FileExists("Temp/running.bin.0123abcd"));
    // Kept in all rows. A cleanup that rounded the start of the run up to the next second would
    // take this file for an older one and delete it under its writer.
    EXPECT_TRUE(FileExists("Temp/this-second.bin.0123abcd"));
    EXPECT_TRUE(FileExists("Temp/notes.txt"));
    run.CloseManifest();
  }
}

TEST_F(EngineTest, AWholeRunUpdatesTheInstallationAndASecondRunFindsItCurrent) {
  Publish("patch.exe", "this client", true);
  Publish("readme.txt", "welcome");
  Publish("data/maps/world.map", std::string(100000, 'm'));
  // Stored and empty, so both sizes in its entry are 0.
  Publish("data/maps/empty.map", "", true);
  Publish("data\\sounds\\hit.wav", std::string(50000, '\x7f'), true);
  Publish("\xD3\xCE\xCF\xB7/\xC5\xE4\xD6\xC3.ini", "[game]\n");  // 游戏/配置.ini
  Publish("bin/noise.bin", std::string("\x01\x02\x03\x04\x05\x06\x07", 7), true);
  // The first of these has no content but is compressed, so an empty file is also made from a
  // compressed entry.
  for (int i = 0; i < 5; ++i)
    Publish("data/items/" + std::to_string(i) + ".itm", std::string(i * 1000, 'i'));
  WriteManifest();
  InstallLocal("patch.exe", "this client");
  // Same stamp as the entry but 11 bytes instead of 7, so the size alone marks it as outdated.
  InstallLocal("readme.txt", "old welcome");
  InstallLoginStub();

  RunPatchWorker(context);

  EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
  EXPECT_EQ(ReadFile("readme.txt"), "welcome");
  EXPECT_EQ(ReadFile("data/maps/world.map"), std::string(100000, 'm'));
  EXPECT_EQ(ReadFile("data/sounds/hit.wav"), std::string(50000, '\x7f'));
  EXPECT_EQ(ReadFile("游戏/配置.ini"), "[game]\n");
  EXPECT_EQ(GetFileInfo("data/items/4.itm")->lastWrite, TimeOf(DEFAULT_STAMP));
  // Seven entries published by name and five items from the loop.
  EXPECT_EQ(context.doneEntries, 12u);
  // One fewer than the entries: patch.exe is already current and is not fetched.
  EXPECT_EQ(FileRequests(), 11u);
  EXPECT_TRUE(fs::is_empty("Temp"));
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});

  // Cleared so that the counts below belong to the second run.
  server.ClearRequests();
  // A fresh context shows that the second run finds the files current from the disk, with nothing
  // kept in memory from the first.
  CPatchContext second;
  std::memcpy(second.manifestUrl, context.manifestUrl, sizeof second.manifestUrl);
  std::memcpy(second.fileUrlFormat, context.fileUrlFormat, sizeof second.fileUrlFormat);
  second.options.clock = &clock;
  second.state = STATE_PATCHING;
  RunPatchWorker(second);
  EXPECT_EQ(second.doneEntries, 12u);
  EXPECT_EQ(FileRequests(), 0u);
  // The single request is the one for the manifest.
  EXPECT_EQ(server.Requests().size(), 1u);
  second.CloseManifest();
}

TEST_F(EngineTest, StopInstallsWaitsForTheFileInHandAndRefusesNewOnes) {
  WriteFile("Temp/x", "x");
  char name[260] = "x.txt";
  context.installs->StopInstalls();
  // The source exists and the name is valid, so the refusal comes from the stop: the call returns
  // 0 and no file appears under the final name.
  EXPECT_EQ(context.InstallFile("Temp/x", name, TimeOf(DEFAULT_STAMP), 0, 1), 0);
  EXPECT_FALSE(FileExists("x.txt"));
}

}  // namespace
