/*
 * Runs the whole patch worker against a local HTTP host and checks what a client accepts when
 * manifests are signed and entries carry hashes. A test publishes files, writes the manifest,
 * signs it and only then changes the host, so that exactly one thing is wrong when the worker
 * starts. The results are read from the game folder, the boxes shown, the host's request log and
 * the recorded serial. Later tests leave the signature aside: repair by content, one file listed
 * twice, and the parsing of an entry line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "patch/manifest_entry.h"
#include "patch/patch_worker.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"
#include "tests/support/test_signer.h"
#include "trust/serial_record.h"

namespace fs = std::filesystem;

namespace {

// The serial of the honest release. The cases are built around it: a record of SERIAL + 1 makes
// this release a rollback, a record of SERIAL itself does not.
constexpr uint64_t SERIAL = 1000;

// Every game file with its bytes: all but the update host's folder, the downloads in Temp/ and
// the client's record of serials.
std::map<std::string, std::string> GameFiles() {
  // Keyed by relative path, so two snapshots compare equal only if the same files exist with the
  // same bytes. A file that was added, removed or changed shows up as a difference.
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(".")) {
    const std::string path = fs::relative(item.path(), ".").generic_string();
    // The folders are matched by prefix of the path, so a game file used in these tests must not
    // have a name that begins with "host" or "Temp". The login stub's login-args is not left out,
    // which is why tests remove it before they compare.
    if (path.starts_with("host") || path.starts_with("Temp") || path == SERIAL_FILE) continue;
    if (item.is_regular_file()) files[path] = ReadFile(path);
  }
  return files;
}

// A client built with the key of `signer`, against a host that `signer` signs.
class SignedUpdate : public EngineTest {
 protected:
  // The base fixture is set up first, since its context is changed here. The hashes are switched
  // on before a test publishes anything, because a client with trusted keys does not install an
  // entry that lacks its h= token.
  void SetUp() override {
    EngineTest::SetUp();
    publishHashes = true;
    context.options.trustedKeys = {signer.PublicKey()};
    context.options.gameId = TEST_GAME;
  }
  // Signs the manifest as it stands at the moment of the call, so it belongs after the last
  // Publish and WriteManifest. Whatever changes host/Update.lst later leaves a sidecar that no
  // longer fits. The default expiry of 0 is accepted as no expiry, as the honest run shows.
  void Sign(uint64_t serial = SERIAL, int64_t expires = 0) {
    WriteFile("host/Update.lst.sig2", signer.Sidecar("Update.lst", Manifest(), serial, expires));
  }
  // The record is looked up by game, key and kind, not by URL. A serial recorded under another key
  // or another game therefore does not show up here.
  uint64_t Recorded() const {
    return RecordedSerial(TEST_GAME, KeyId(signer.PublicKey()), "manifest");
  }
  std::vector<std::string> ShownUtf8() {
    std::vector<std::string> out;
    for (const auto& box : presenter.shown) out.push_back(GbkToUtf8Lossy(box.text));
    return out;
  }
  // A second client, as the player's next start, against the same host.
  void RunAgain(CPatchContext& next) {
    // Only the URLs, keys, game id and clock are carried over; any other option keeps its default
    // in the second client. What the first run left behind reaches it through the disk alone: the
    // installed files, Temp/ and the record of serials.
    std::memcpy(next.manifestUrl, context.manifestUrl, sizeof next.manifestUrl);
    std::memcpy(next.fileUrlFormat, context.fileUrlFormat, sizeof next.fileUrlFormat);
    next.options.trustedKeys = context.options.trustedKeys;
    next.options.gameId = context.options.gameId;
    next.options.clock = &clock;
    next.state = STATE_PATCHING;
    RunPatchWorker(next);
    next.CloseManifest();
  }

  // Built with the fixture, so the key exists before SetUp hands its public half to the client.
  // Another TestSigner has another key, which the client does not trust.
  TestSigner signer;
};

TEST_F(SignedUpdate, AnHonestHostUpdatesInFullRecordsItsSerialAndASecondRunFindsItCurrent) {
  // Three kinds of install in one run: a file that replaces an older one, a new file that is
  // packed, and a new file that is stored as it is.
  Publish("readme.txt", "new readme");
  Publish("data/big.bin", std::string(200000, 'b'));
  Publish("data/stored.bin", "stored bytes", true);
  WriteManifest();
  Sign();
  InstallLocal("readme.txt", "the old readme");
  InstallLoginStub();

  RunPatchWorker(context);

  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(ReadFile("readme.txt"), "new readme");
  EXPECT_EQ(ReadFile("data/big.bin"), std::string(200000, 'b'));
  EXPECT_EQ(ReadFile("data/stored.bin"), "stored bytes");
  EXPECT_EQ(context.doneEntries, 3u);
  EXPECT_EQ(Recorded(), SERIAL);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});

  // Without this the downloads of the first run would be counted too. The second run still counts
  // three done entries, because an entry found current is done as well.
  server.ClearRequests();
  CPatchContext next;
  RunAgain(next);
  EXPECT_EQ(next.doneEntries, 3u);
  EXPECT_EQ(FileRequests(), 0u);
}

TEST_F(SignedUpdate, AnEntryWithoutItsHashIsNeverInstalled) {
  Publish("readme.txt", "new readme");
  WriteFile("host/nohash.txt.mz", "unhashed");
  // The line is well formed and its sizes are right, "unhashed" being 8 bytes, so the absent h=
  // token is the one thing that keeps it out. It is passed over before any request and still
  // counts as done, hence 2 done entries below.
  AddLine("8 8 " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) + " 0 nohash.txt");
  WriteManifest();
  Sign();

  RunPatchWorker(context);

  EXPECT_EQ(ReadFile("readme.txt"), "new readme");
  EXPECT_FALSE(FileExists("nohash.txt"));
  EXPECT_EQ(server.RequestCount("/nohash.txt.mz"), 0u);
  EXPECT_EQ(context.doneEntries, 2u);
}

TEST_F(SignedUpdate, AManifestCutOffIsFetchedAndCheckedAfreshOnTheReopen) {
  Publish("readme.txt", "new readme");
  Publish("other.txt", "other");
  WriteManifest();
  Sign();
  ScriptedReply cut = Reply(200, Manifest());
  // The first answer stops 10 bytes short of the end, the second is whole. The sidecar is expected
  // twice, since the reopened manifest is checked against a freshly fetched one and not against
  // what the broken attempt had read.
  cut.cutAfter = Manifest().size() - 10;
  server.ScriptSequence("/Update.lst", {cut, Reply(200, Manifest())});

  RunPatchWorker(context);

  EXPECT_EQ(presenter.shown.size(), 1u) << "the broken read is reported";
  EXPECT_EQ(server.RequestCount("/Update.lst.sig2"), 2u);
  EXPECT_EQ(ReadFile("readme.txt"), "new readme");
  EXPECT_EQ(ReadFile("other.txt"), "other");
  EXPECT_EQ(context.doneEntries, 2u);
}

// --- Manifests that are refused ---------------------------------------------------------------

struct RefusalCase {
  // One way to spoil the host and the reason the box has to give for it. The function runs after
  // signing and before the snapshots, so it may also write a serial record of its own.
  const char* label;
  unsigned reason;
  // Changes the honest, signed host (files under host/) the way the attacker does.
  std::function<void(HttpTestServer&, const TestSigner& signer, const TestSigner& other,
                     const std::string& manifestUrl)>
      tamper;
  const char* detail = "";  // what the box names beside the reason
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced. Text that is not found fails the test but does not end it,
  // and the string comes back unchanged.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Edits the published manifest and leaves its sidecar alone, so the signature still covers the
// bytes from before.
void ChangeManifest(const std::string& from, const std::string& to) {
  WriteFile("host/Update.lst", Replaced(ReadFile("host/Update.lst"), from, to));
}

class ManifestRefusal : public SignedUpdate, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ManifestRefusal, IsShownNamingWhatWasRefusedAndChangesNoGameFile) {
  Publish("readme.txt", "new readme");
  Publish("data/a.bin", "new data");
  WriteManifest();
  Sign();
  InstallLocal("readme.txt", "the old readme");
  InstallLoginStub();
  TestSigner other;
  GetParam().tamper(server, signer, other, context.manifestUrl);
  // Both snapshots are taken after the tampering. The rollback case records SERIAL + 1 itself, so
  // the comparison at the end has to start from that value and not from an empty record.
  const auto before = GameFiles();
  const uint64_t serialBefore = Recorded();

  RunPatchWorker(context);

  const std::vector<std::string> shown = ShownUtf8();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Update.lst"), std::string::npos) << shown[0];
  // A reason with a detail of its own is matched up to the detail.
  const std::string reason = LoadStringUtf8(GetParam().reason);
  // A reason with a placeholder is compared only up to its "%s". For a reason without one, find
  // gives npos and substr then keeps the whole text.
  EXPECT_NE(shown[0].find(reason.substr(0, reason.find("%s"))), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find(GetParam().detail), std::string::npos) << shown[0];
  EXPECT_EQ(presenter.shown[0].type & BOX_ICON_MASK, BOX_ICON_ERROR);
  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_EQ(context.doneEntries, 0u);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  fs::remove("login-args");
  EXPECT_EQ(GameFiles(), before);
  EXPECT_EQ(Recorded(), serialBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRefusal,
    ::testing::Values(
        RefusalCase{"ASizeChanged", IDS_REASON_HASH_MISMATCH,
                    [](auto&, auto&, auto&, auto&) { ChangeManifest(" 10 ", " 11 "); }},
        RefusalCase{"AHashChanged", IDS_REASON_HASH_MISMATCH,
                    [](auto&, auto&, auto&, auto&) {
                      // "evil readm" has 10 bytes like "new readme", and the packed file below is
                      // swapped to match the new hash. Manifest and download agree with each
                      // other, so only the signed hash of the manifest can give the change away.
                      ChangeManifest(HexSha256("new readme"), HexSha256("evil readm"));
                      WriteFile("host/readme.txt.mz", RawDeflate("evil readm"));
                    }},
        RefusalCase{"AnEntryAdded", IDS_REASON_HASH_MISMATCH,
                    [](auto&, auto&, auto&, auto&) {
                      WriteFile("host/evil.sh.mz", "#!/bin/sh\n");
                      // The added entry is consistent in itself: the script is 10 bytes long, is
                      // stored under its name and has its true hash. The refusal must come from
                      // the manifest as a whole, before an entry is looked at.
                      WriteFile("host/Update.lst",
                                ReadFile("host/Update.lst") +
                                    "10 10 0 0 evil.sh h=" + HexSha256("#!/bin/sh\n") + "\r\n");
                    }},
        RefusalCase{"AnEntryRemoved", IDS_REASON_HASH_MISMATCH,
                    [](auto&, auto&, auto&, auto&) {
                      const std::string text = ReadFile("host/Update.lst");
                      // The cut falls just before the name, so the numbers at the start of that
                      // line stay behind as an unfinished last line.
                      WriteFile("host/Update.lst", text.substr(0, text.find("data/a.bin")));
                    }},
        RefusalCase{"NoSidecar", IDS_REASON_NO_SIGNATURE,
                    [](auto&, auto&, auto&, auto&) { fs::remove("host/Update.lst.sig2"); }},
        RefusalCase{"SignedByAnUntrustedKey", IDS_REASON_UNKNOWN_KEY,
                    [](auto&, auto&, const TestSigner& other, auto&) {
                      // The signature is correct for these bytes and the serial is newer than the
                      // honest one. The key is all that is wrong, so the reason has to be the
                      // unknown key.
                      WriteFile(
                          "host/Update.lst.sig2",
                          other.Sidecar("Update.lst", ReadFile("host/Update.lst"), SERIAL + 1));
                    }},
        RefusalCase{"ASignatureBitFlipped", IDS_REASON_BAD_SIGNATURE,
                    [](auto&, auto&, auto&, auto&) {
                      std::string text = ReadFile("host/Update.lst.sig2");
                      // The last character but one is changed to '1' if it was '0' and to '0'
                      // otherwise, so it differs whatever it was. The sidecar stays readable, and
                      // the reason is the bad signature rather than a malformed file.
                      char& digit = text[text.size() - 2];
                      digit = digit == '0' ? '1' : '0';
                      WriteFile("host/Update.lst.sig2", text);
                    }},
        RefusalCase{"ASidecarThatIsNoSidecar", IDS_REASON_MALFORMED,
                    [](auto&, auto&, auto&, auto&) {
                      WriteFile("host/Update.lst.sig2", "<html>not found</html>\n");
                    }},
        RefusalCase{"TheSidecarOfAnotherFile", IDS_REASON_WRONG_FILE,
                    [](auto&, const TestSigner& signer, auto&, auto&) {
                      // Bytes, key and serial are right, but the signed name is patchlist.txt. The
                      // name is part of what is checked, so a valid sidecar cannot be moved from
                      // one file to another.
                      WriteFile(
                          "host/Update.lst.sig2",
                          signer.Sidecar("patchlist.txt", ReadFile("host/Update.lst"), SERIAL));
                    }},
        RefusalCase{"Expired", IDS_REASON_EXPIRED,
                    [](auto&, const TestSigner& signer, auto&, auto&) {
                      WriteFile("host/Update.lst.sig2",
                                signer.Sidecar("Update.lst", ReadFile("host/Update.lst"), SERIAL,
                                               static_cast<int64_t>(std::time(nullptr)) - 60));
                    }},
        RefusalCase{"OlderThanTheBuildAcceptedBefore", IDS_REASON_ROLLBACK,
                    [](auto&, const TestSigner& signer, auto&, auto&) {
                      // The record now says 1001 while the host offers 1000. The manifest is
                      // signed correctly, and the client's own memory is what refuses it.
                      ASSERT_TRUE(RecordSerial(TEST_GAME, KeyId(signer.PublicKey()), "manifest",
                                               SERIAL + 1));
                    }},
        RefusalCase{"SignedForAnotherGameWithTheSameKey", IDS_REASON_OTHER_GAME,
                    [](auto&, const TestSigner& signer, auto&, auto&) {
                      WriteFile("host/Update.lst.sig2",
                                signer.Sidecar("Update.lst", ReadFile("host/Update.lst"), SERIAL, 0,
                                               "other-game"));
                    },
                    "other-game"},
        RefusalCase{"TheOlderFormThatNamesNoGame", IDS_REASON_NO_GAME,
                    [](auto&, const TestSigner& signer, auto&, auto&) {
                      WriteFile(
                          "host/Update.lst.sig2",
                          signer.Sidecar("Update.lst", ReadFile("host/Update.lst"), SERIAL, 0, ""));
                    }},
        RefusalCase{"ASerialOf2To64Minus1", IDS_REASON_MALFORMED,
                    [](auto&, const TestSigner& signer, auto&, auto&) {
                      // Properly signed and refused all the same: nothing is larger than 2^64 - 1,
                      // so once recorded it would leave no room for a newer release.
                      WriteFile(
                          "host/Update.lst.sig2",
                          signer.Sidecar("Update.lst", ReadFile("host/Update.lst"), UINT64_MAX));
                    }},
        RefusalCase{"LargerThan64MiB", IDS_REASON_TOO_LARGE,
                    [](HttpTestServer& server, auto&, auto&, auto&) {
                      ScriptedReply huge;
                      // 64 MiB and one byte, 67108865 in all. With no Content-Length sent, the
                      // client cannot know the size beforehand and has to stop by counting what it
                      // reads.
                      huge.generatedLength = (uint64_t{64} << 20) + 1;
                      huge.sendContentLength = false;
                      server.Script("/Update.lst", huge);
                    }}),
    RowName<&RefusalCase::label>());

// A server behind the one the player used last is refused as behind, by its name; the box that
// says so is the only one.
TEST_F(SignedUpdate, ABuildOlderThanOneAcceptedFromAnotherServerIsRefusedNamingThisServer) {
  Publish("readme.txt", "new readme");
  WriteManifest();
  Sign();
  // Accepted before from a mirror, or from a fresh installation's first server: the record is
  // the game's, not a URL's.
  ASSERT_TRUE(RecordSerial(TEST_GAME, KeyId(signer.PublicKey()), "manifest", SERIAL + 1));

  RunPatchWorker(context);

  const std::vector<std::string> shown = ShownUtf8();
  ASSERT_EQ(shown.size(), 1u);
  const std::string url = context.manifestUrl;
  // Drops the file name from the manifest URL and keeps the slash. The result is put into the
  // reason text, and the box has to contain that exact sentence. The name hides the fixture's
  // server from here on.
  const std::string server = url.substr(0, url.size() - std::strlen("Update.lst"));
  char expected[512];
  std::snprintf(expected, sizeof expected, LoadStringUtf8(IDS_REASON_ROLLBACK).c_str(),
                server.c_str());
  EXPECT_NE(shown[0].find(expected), std::string::npos) << shown[0];
  EXPECT_FALSE(FileExists("readme.txt"));
  EXPECT_EQ(Recorded(), SERIAL + 1);
}

// What must not strand a player: the twin mirror of one release, a serial pushed up with a key
// the client no longer trusts, and the older record kept per URL.
struct StrandCase {
  // Something already in the client's record before an honest run, which must not keep that run
  // from being accepted.
  const char* label;
  std::function<void(const TestSigner& signer, const TestSigner& leaked, const std::string& url)>
      before;
};
void PrintTo(const StrandCase& c, std::ostream* out) { *out << c.label; }

class NotStranded : public SignedUpdate, public ::testing::WithParamInterface<StrandCase> {};

TEST_P(NotStranded, TheGenuineHostIsInstalledAndRecorded) {
  Publish("readme.txt", "new readme");
  WriteManifest();
  Sign();
  TestSigner leaked;
  GetParam().before(signer, leaked, context.manifestUrl);

  RunPatchWorker(context);

  // The streamed text is evaluated only when the expectation fails, and then there is at least one
  // box, so front() has an element to return.
  EXPECT_TRUE(presenter.shown.empty()) << ShownUtf8().front();
  EXPECT_EQ(ReadFile("readme.txt"), "new readme");
  EXPECT_EQ(Recorded(), SERIAL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotStranded,
    ::testing::Values(StrandCase{"TheMirrorOfTheSameReleaseAfterItsTwin",
                                 [](const TestSigner& signer, auto&, auto&) {
                                   // The record holds 1000 and the host offers 1000: an equal
                                   // serial is accepted, only a lower one counts as a rollback.
                                   ASSERT_TRUE(RecordSerial(TEST_GAME, KeyId(signer.PublicKey()),
                                                            "manifest", SERIAL));
                                 }},
                      StrandCase{"AfterARotationAwayFromALeakedKeyThatPushedTheSerialUp",
                                 [](auto&, const TestSigner& leaked, auto&) {
                                   // The record is 2^63 - 1, far above 1000, but it stands under
                                   // the id of the other key. It does not bind releases signed
                                   // with the key the client trusts now.
                                   ASSERT_TRUE(RecordSerial(TEST_GAME, KeyId(leaked.PublicKey()),
                                                            "manifest", (uint64_t{1} << 63) - 1));
                                 }},
                      StrandCase{"ARecordOfTheOlderFormPerUrl",
                                 [](auto&, auto&, const std::string& url) {
                                   // A line of the form "serial URL" with the largest 64-bit
                                   // value. If it were taken for this game's record, every release
                                   // would be a rollback; the run has to pass and record 1000
                                   // instead.
                                   WriteFile(SERIAL_FILE, "18446744073709551615 " + url + "\n");
                                 }},
                      StrandCase{"AnotherGamesRecord",
                                 [](const TestSigner& signer, auto&, auto&) {
                                   ASSERT_TRUE(RecordSerial("other-game", KeyId(signer.PublicKey()),
                                                            "manifest", SERIAL + 1));
                                 }}),
    RowName<&StrandCase::label>());

// --- Downloads that are not the published file ------------------------------------------------

struct DamageCase {
  const char* label;
  const char* name;
  std::string published;
  bool stored;
  std::string served;  // what the attacker packs instead, of the same size
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

class DamagedDownload : public SignedUpdate, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedDownload, FailsEveryAttemptChangesNothingAndTheHonestHostUpdatesAfterwards) {
  const auto& c = GetParam();
  Publish(c.name, c.published, c.stored);
  WriteManifest();
  Sign();
  InstallLocal("patch.exe", "the running client");
  InstallLoginStub();
  const std::string honest = ReadFile(std::string("host/") + c.name + ".mz");
  // A stored file is served as its plain bytes, any other has to be deflated. The damaged download
  // therefore unpacks without an error and reaches the hash check.
  const std::string served = c.stored ? c.served : RawDeflate(c.served);
  // Only the hash can tell: the installed size would be right.
  ASSERT_EQ(c.served.size(), c.published.size());
  WriteFile(std::string("host/") + c.name + ".mz", served);
  const auto before = GameFiles();

  RunPatchWorker(context);

  // 41 failed attempts make 42 requests, because the first attempt asks twice: once plainly and
  // once past caches.
  EXPECT_EQ(FileRequests(), 42u) << "each attempt is a failed one, up to the bound, and the "
                                    "first is asked again past caches before it counts";
  EXPECT_EQ(context.selfUpdateReady.load(), 0);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  fs::remove("login-args");
  EXPECT_EQ(GameFiles(), before);

  // The same game folder is now served the right bytes. A run that used up its attempts must leave
  // nothing behind, in Temp/ or elsewhere, that keeps the next start from updating.
  WriteFile(std::string("host/") + c.name + ".mz", honest);
  CPatchContext next;
  RunAgain(next);
  EXPECT_EQ(ReadFile(c.name), c.published);
}

// Each pair has equal lengths, 10, 1000 and 23 bytes, so the size check passes and the hash has to
// decide. The last case goes through the client's self-update, where selfUpdateReady must stay 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDownload,
    ::testing::Values(DamageCase{"OneByteOfAStoredFile", "readme.txt", "new readme", true,
                                 "new reaDme"},
                      DamageCase{"ACompressedFileThatInflatesToOtherBytes", "readme.txt",
                                 std::string(1000, 'a'), false, std::string(999, 'a') + "b"},
                      DamageCase{"ThePatcherSwappedForAnotherProgram", "patch.exx",
                                 "#!/bin/sh\necho genuine\n", true, "#!/bin/sh\necho hostile\n"}),
    RowName<&DamageCase::label>());

// --- A cache between that keeps an old download --------------------------------------------

// Whoever reads the manifest checks the h= it gives. A download of other bytes is asked for once
// more past caches (a query the host ignores) before the attempt counts: a cache that kept the
// old file costs nothing, a host that serves the old file every time costs the attempts it did.
struct StaleCase {
  const char* label;
  bool signedClient;
  bool staleAlways;  // false: only the plain URL is answered from the old copy
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.label; }

class StaleCopy : public SignedUpdate, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleCopy, IsAskedForOncePastCachesBeforeTheAttemptCounts) {
  const StaleCase& c = GetParam();
  // With no keys the client takes the manifest unsigned, yet it still checks the h= tokens. Both
  // kinds of client are therefore expected to make the same requests.
  if (!c.signedClient) context.options.trustedKeys.clear();
  // Both texts are 26 bytes long, so the old copy cannot be told by its size. The local file has
  // 27 bytes and is out of date in either case.
  const std::string current = "the readme of this release";
  const std::string old = "the readme of the last one";
  ASSERT_EQ(old.size(), current.size());
  Publish("readme.txt", current);
  WriteManifest();
  Sign();
  InstallLocal("readme.txt", "the readme as it was before");
  InstallLoginStub();
  const std::string fresh = ReadFile("host/readme.txt.mz");
  const std::string stale = RawDeflate(old);
  if (c.staleAlways) {
    server.Script("/readme.txt.mz", Reply(200, stale));
  } else {
    // The answers are given in order, whatever the query. The first, plain request gets the old
    // copy and the second gets the current one.
    server.ScriptSequence("/readme.txt.mz", {Reply(200, stale), Reply(200, fresh)});
  }

  RunPatchWorker(context);

  std::vector<std::string> targets;
  for (const RecordedRequest& request : server.Requests()) {
    // Matched by path, which leaves out the query, while the target that is kept includes it. Both
    // forms of the request are thus collected in the order they came.
    if (request.path == "/readme.txt.mz") targets.push_back(request.target);
  }
  ASSERT_GE(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/readme.txt.mz");
  EXPECT_EQ(targets[1], "/readme.txt.mz?h=" + HexSha256(current));
  if (c.staleAlways) {
    // The extra request past caches is made once in the run and not once per attempt: 41 attempts
    // and 1 extra give 42 requests and 41 pauses.
    EXPECT_EQ(targets.size(), 42u);
    EXPECT_EQ(clock.sleeps, 41) << "41 failed attempts, as before";
    EXPECT_EQ(ReadFile("readme.txt"), "the readme as it was before");
  } else {
    EXPECT_EQ(targets.size(), 2u);
    EXPECT_EQ(clock.sleeps, 0) << "no attempt was wasted";
    EXPECT_EQ(ReadFile("readme.txt"), current);
  }
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleCopy,
    ::testing::Values(StaleCase{"UnsignedBehindACache", false, false},
                      StaleCase{"UnsignedFromAHostThatServesTheOldFile", false, true},
                      StaleCase{"SignedBehindACache", true, false},
                      StaleCase{"SignedFromAHostThatServesTheOldFile", true, true}),
    RowName<&StaleCase::label>());

// --- Repair by content ---------------------------------------------------------------------------

class VerifyContent : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VerifyContent, RepairsExactlyTheFilesWhoseContentDiffers) {
  TestSigner signer;
  if (GetParam()) context.options.trustedKeys = {signer.PublicKey()};
  context.options.gameId = TEST_GAME;
  context.options.verifyContent = true;
  publishHashes = true;
  const std::string files[] = {"same.txt", "flipped.txt", "shorter.txt", "restamped.txt"};
  for (const auto& name : files) Publish(name, "content of " + name);
  Publish("missing.txt", "content of missing.txt");
  WriteManifest();
  // Written for both variants. The client without keys has no use for it, so the two runs differ
  // only in trustedKeys.
  WriteFile("host/Update.lst.sig2", signer.Sidecar("Update.lst", Manifest(), SERIAL));
  for (const auto& name : files) InstallLocal(name, "content of " + name);
  std::string flipped = "content of flipped.txt";
  // Turns the 't' at index 3 into 'T', which leaves the length as it was.
  flipped[3] ^= 0x20;
  InstallLocal("flipped.txt", flipped);       // same size, same time: only the hash tells
  InstallLocal("shorter.txt", "content of");  // the size tells
  // Content and size stay right and only the time is off. A repair by content must not download
  // this file, so the three requests below are for the flipped, the shorter and the missing one.
  ASSERT_TRUE(SetFileTimes("restamped.txt", TimeOf(DEFAULT_STAMP) + 20000000));

  RunPatchWorker(context);

  for (const auto& name : files) EXPECT_EQ(ReadFile(name), "content of " + name) << name;
  EXPECT_EQ(ReadFile("missing.txt"), "content of missing.txt");
  EXPECT_EQ(server.RequestCount("/flipped.txt.mz"), 1u);
  EXPECT_EQ(server.RequestCount("/shorter.txt.mz"), 1u);
  EXPECT_EQ(server.RequestCount("/missing.txt.mz"), 1u);
  EXPECT_EQ(FileRequests(), 3u) << "a file whose content is right is left alone, whatever its time";
  EXPECT_EQ(context.doneEntries, 5u);
  EXPECT_TRUE(presenter.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyContent, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "Signed" : "WithoutKeys");
                         });

// One file listed under two spellings of its path: the second entry is judged by the file as the
// first left it, not by a hash of the file as it was before the run, nor by the file that the
// first one's replaces while it waits for its name.
struct ListedTwiceCase {
  // The two modes judge a file differently, by hash or by size and time, and a whole run may still
  // have the first install waiting for its new name. The second entry has to see that install in
  // each combination.
  const char* label;
  bool verify;
  bool wholeRun;  // installs renamed in the background
};
void PrintTo(const ListedTwiceCase& c, std::ostream* os) { *os << c.label; }

class ListedTwice : public EngineTest, public ::testing::WithParamInterface<ListedTwiceCase> {};

TEST_P(ListedTwice, TheSecondEntryIsJudgedByTheFileTheFirstInstalled) {
  const auto& c = GetParam();
  context.options.verifyContent = c.verify;
  publishHashes = true;
  // Without --verify only the size tells them apart.
  const std::string first = c.verify ? "the first listing" : "the first, longer listing";
  // With verify both texts are 17 bytes and differ only in content. Without it the first has 25
  // bytes, so the size alone shows that the second entry is not yet in place.
  const std::string second = "the other listing";
  Publish("sub\\x.dat", first);
  Publish("sub/x.dat", second);
  WriteManifest();
  // Both spellings ask for the same object; the server answers each in turn.
  server.ScriptSequence("/sub/x.dat.mz",
                        {Reply(200, RawDeflate(first)), Reply(200, RawDeflate(second))});
  // The folder starts with the second entry's content. Judged by that state, the second entry
  // would look current and be skipped, and the first one's bytes would stay. Two requests and the
  // second text at the end prove that it was judged after the first install.
  InstallLocal("sub/x.dat", second);

  if (c.wholeRun) {
    RunPatchWorker(context);
  } else {
    ASSERT_EQ(context.OpenManifest(), 1);
    // A return of 1 means that an entry was handled and there may be more; any other value ends
    // the loop.
    while (context.ProcessNextEntry() == 1) {
    }
  }

  EXPECT_EQ(ReadFile("sub/x.dat"), second);
  EXPECT_EQ(server.RequestCount("/sub/x.dat.mz"), 2u);
  EXPECT_EQ(context.doneEntries, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListedTwice,
                         ::testing::Values(ListedTwiceCase{"VerifyEntryByEntry", true, false},
                                           ListedTwiceCase{"VerifyWholeRun", true, true},
                                           ListedTwiceCase{"SizeAndTimeWholeRun", false, true}),
                         RowName<&ListedTwiceCase::label>());

// --- The entry line's tokens ---------------------------------------------------------------------

TEST(ManifestEntryTokens, TheHashIsTheSixthTokenAndUnknownTokensArePassedOver) {
  const std::string hex = HexSha256("x");
  // A hash counts only as a lower-case "h=" with exactly 64 hex digits. The lines with 63 digits,
  // 65 digits, "H=" or the letter g still parse as entries, but without a hash. The third line has
  // the token in seventh place, so it is found by its prefix and not by its position.
  const struct {
    std::string line;
    bool hashed;
  } cases[] = {
      {"1 1 5 0 a.txt h=" + hex + "\r\n", true},
      {"1 1 5 0 a.txt h=" + hex + " d=0123456789abcdef:77 future=1\n", true},
      {"1 1 5 0 a.txt future=1 h=" + hex + "\n", true},
      {"1 1 5 0 a.txt\n", false},
      {"1 1 5 0 a.txt h=" + hex.substr(1) + "\n", false},
      {"1 1 5 0 a.txt h=" + hex + "0\n", false},
      {"1 1 5 0 a.txt H=" + hex + "\n", false},
      {"1 1 5 0 a.txt h=" + std::string(64, 'g') + "\n", false},
  };
  for (const auto& c : cases) {
    const auto entry = ParseManifestEntry(c.line.c_str());
    ASSERT_TRUE(entry) << c.line;
    EXPECT_EQ(entry->name, "a.txt") << c.line;
    EXPECT_EQ(entry->compressedSize, 1) << c.line;
    EXPECT_EQ(entry->hash.has_value(), c.hashed) << c.line;
    if (c.hashed) {
      EXPECT_EQ(ToHex(entry->hash->data(), 32), hex) << c.line;
    }
  }
}

}  // namespace
