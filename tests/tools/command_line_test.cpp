/*
 * Drives the mkpatch command line in process and checks its exit status, its two output streams
 * and the files it leaves. The fixture writes a small release and several list folders before each
 * test. A table of CommandCase rows then runs one command each, while the separate tests chain
 * commands in which a later one needs the files of an earlier one: keygen, then build or
 * sign-lists, then check-lists or resign. Signature sidecars are read back to compare their
 * expiry, game and serial.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/command_line.h"
#include "trust/signed_sidecar.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Each call has streams of its own, so what it returns belongs to that one command. The final
// false turns off the terminal progress line, which ProgressGoesToTheMessagesOnly turns on by
// calling RunMkpatch itself.
RunResult Mkpatch(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunMkpatch(args, out, err, false);
  return {status, out.str(), err.str()};
}

struct CommandCase {
  const char* label;
  // The words after the program's name, one element each. No shell splits them, so "my game"
  // arrives as a single argument.
  std::vector<std::string> args;
  int status;
  const char* says;  // part of what it prints, on either stream
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

// Taking the parameter interface beside the folder fixture lets the table's TEST_P and the TEST_F
// tests below share one setup. The TEST_F tests have no parameter and must not call GetParam.
class CommandLine : public WorkingFolderTest, public ::testing::WithParamInterface<CommandCase> {
 protected:
  void SetUp() override {
    // Goes first, because the paths below are relative and must land in the folder the base class
    // works in.
    WorkingFolderTest::SetUp();
    WriteFileAt("release/a.txt", "a", ChinaTime(2024, 1, 1, 0, 0, 0));
    // Must be left out of a build: the rows expect "1 files, 1 bytes", which is a.txt alone, and
    // "1 left out" for this one.
    WriteFileAt("release/.DS_Store", "litter", ChinaTime(2024, 1, 1, 0, 0, 0));
    // The space makes the build refuse this release with status 1; the fields of a manifest line
    // are themselves separated by spaces.
    WriteFileAt("spoiled/a b.txt", "a", ChinaTime(2024, 1, 1, 0, 0, 0));
    WriteFile("lists/patchlist.txt", "a http://x.example.com/\n");
    WriteFile("lists/serverlist.txt", "-\nNorth 1\nS1 a1\n-\n");
    // Only the blank second line is wrong here, and the server list beside it is good, so
    // CheckFindings can expect patchlist.txt:2.
    WriteFile("badlists/patchlist.txt", "a http://x.example.com/\n\nb http://y.example.com/\n");
    WriteFile("badlists/serverlist.txt", "-\nNorth 1\nS1 a1\n-\n");
    // Has no serverlist.txt on purpose: a list that cannot be read ends in status 2, not in the 1
    // of a finding.
    WriteFile("halflists/patchlist.txt", "a http://x.example.com/\n");
    WriteFile("lists/empty", "");
    // Replaces the whole mode, so whatever the umask the file given as a passphrase file can be
    // read by its owner alone.
    fs::permissions("lists/empty", fs::perms::owner_read | fs::perms::owner_write);
  }
  // A member is constructed before SetUp runs, so it is already in place when the ChinaTime calls
  // there are made.
  ScopedChinaTime chinaTime;
};

// The text may be on either stream, so a row does not pin which one; a failure prints both.
TEST_P(CommandLine, ExitsWithItsStatusAndSaysWhy) {
  const auto& c = GetParam();
  const RunResult run = Mkpatch(c.args);
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
}

// The statuses form a contract for scripts: 0 for success, 1 when the release is refused or a list
// has findings, 2 when the command line or an input cannot be used. Several rows name a key file
// "k" that the fixture never writes and still expect a complaint about --expires, --game or
// --like, so the options have to be judged before the key is read. BuildMissingKey gives valid
// options and gets as far as the key. A new row needs a label not yet used in this table, because
// test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandCase{"Help", {"--help"}, 0, "'mkpatch help COMMAND'"},
        CommandCase{"HelpOfACommand", {"help", "sign-lists"}, 0, "usage: mkpatch sign-lists"},
        CommandCase{"CommandHelp", {"build", "--help"}, 0, "--exclude PATTERN"},
        CommandCase{"HelpOfNoCommand", {"help", "publsh"}, 2, "no command publsh"},
        CommandCase{"Version", {"--version"}, 0, "mkpatch 1."},
        CommandCase{"FlagWithAValue",
                    {"build", "--full=yes", "release", "host"},
                    2,
                    "--full takes no value"},
        CommandCase{"Nothing", {}, 2, "no command"},
        CommandCase{"UnknownCommand", {"deploy"}, 2, "unknown command deploy"},
        CommandCase{
            "BuildWithOneFolder", {"build", "release"}, 2, "needs RELEASE_DIR and HOST_DIR"},
        CommandCase{"BuildWithNoJobs",
                    {"build", "--jobs", "0", "release", "host"},
                    2,
                    "--jobs needs a number"},
        CommandCase{"BuildLevelZero",
                    {"build", "--level", "0", "release", "host"},
                    2,
                    "--level needs a number from 1 to 9"},
        CommandCase{"BuildLevelTen",
                    {"build", "--level", "10", "release", "host"},
                    2,
                    "--level needs a number from 1 to 9"},
        CommandCase{
            "BuildFast", {"build", "--level", "1", "release", "host"}, 0, "1 files, 1 bytes"},
        CommandCase{"BuildDeltaHistoryNine",
                    {"build", "--delta-history", "9", "release", "host"},
                    2,
                    "--delta-history needs a number from 0 to 8"},
        CommandCase{"BuildDeltaHistoryMissing",
                    {"build", "release", "host", "--delta-history"},
                    2,
                    "--delta-history needs a number"},
        CommandCase{"BuildWithoutDeltas",
                    {"build", "--delta-history", "0", "release", "host"},
                    0,
                    "0 deltas in 0 bytes"},
        CommandCase{"BuildUnknownOption",
                    {"build", "--fast", "release", "host"},
                    2,
                    "unknown option --fast"},
        CommandCase{"BuildMissingRelease",
                    {"build", "missing", "host"},
                    2,
                    "cannot use the release folder missing: No such file"},
        CommandCase{
            "BuildReleaseIsAFile", {"build", "lists/patchlist.txt", "host"}, 2, "is not a folder"},
        CommandCase{"BuildHostParentMissing",
                    {"build", "release", "nowhere/at/all/host"},
                    0,
                    "nowhere/at/all/host: 1 files"},
        CommandCase{"BuildRefused", {"build", "spoiled", "host"}, 1, "nothing was changed in host"},
        CommandCase{"Build", {"build", "--jobs", "2", "release", "host"}, 0, "1 files, 1 bytes"},
        CommandCase{"BuildCountsWhatItLeavesOut",
                    {"build", "release", "host"},
                    0,
                    "1 left out (--verbose lists them)"},
        CommandCase{"BuildListsWhatItLeavesOut",
                    {"build", "--verbose", "release", "host"},
                    0,
                    "mkpatch: left out .DS_Store (desktop litter)\n"},
        CommandCase{"BuildExcludeWithoutPattern",
                    {"build", "release", "host", "--exclude"},
                    2,
                    "--exclude needs a pattern"},
        CommandCase{"CheckClean", {"check-lists", "lists"}, 0, ""},
        CommandCase{"CheckFindings", {"check-lists", "badlists"}, 1, "patchlist.txt:2: is blank"},
        CommandCase{"CheckMissingList",
                    {"check-lists", "halflists"},
                    2,
                    "cannot read halflists/serverlist.txt"},
        CommandCase{"CheckWithoutFolder", {"check-lists"}, 2, "check-lists needs DIR"},
        CommandCase{"BuildUnsigned", {"build", "release", "host"}, 0, "Update.lst is not signed"},
        CommandCase{"BuildMissingKey",
                    {"build", "--key", "nokey", "--game", "g", "release", "host"},
                    2,
                    "cannot read the secret key nokey"},
        CommandCase{"BuildExpiresWithoutKey",
                    {"build", "--expires", "7", "release", "host"},
                    2,
                    "go with --key"},
        CommandCase{"BuildExpiresZero",
                    {"build", "--key", "k", "--expires", "0", "release", "host"},
                    2,
                    "--expires needs a number of days from 1 to 3650"},
        CommandCase{"BuildKeyWithoutGame",
                    {"build", "--key", "k", "release", "host"},
                    2,
                    "--key needs --game ID"},
        CommandCase{"BuildGameNotAnId",
                    {"build", "--key", "k", "--game", "my game", "release", "host"},
                    2,
                    "--game needs an ID"},
        CommandCase{"BuildLikeWithExpires",
                    {"build", "--key", "k", "--game", "g", "--like", "host", "--expires", "5",
                     "release", "host2"},
                    2,
                    "no --expires with it"},
        CommandCase{"SignListsWithoutGame",
                    {"sign-lists", "lists", "--key", "k"},
                    2,
                    "sign-lists needs --game ID"},
        CommandCase{"ResignWithoutKey", {"resign", "host"}, 2, "resign needs --key"},

        CommandCase{"Keygen", {"keygen", "keys"}, 0, "-DPATCH_TRUSTED_KEYS=<this file>"},
        CommandCase{"KeygenWithoutDir", {"keygen"}, 2, "keygen needs DIR"},
        CommandCase{"KeygenEmptyPassphrase",
                    {"keygen", "--passphrase-file", "lists/empty", "keys"},
                    2,
                    "holds no passphrase"},
        CommandCase{"BuildPassphraseWithoutKey",
                    {"build", "--passphrase-file", "pw", "release", "host"},
                    2,
                    "go with --key"},
        CommandCase{"SignListsWithoutKey", {"sign-lists", "lists"}, 2, "sign-lists needs --key"},
        CommandCase{"CheckPubNotAKey",
                    {"check-lists", "--pub", "lists/patchlist.txt", "lists"},
                    2,
                    "is not a public key file"}),
    RowName<&CommandCase::label>());

// Follows one key through its whole use. The order matters: the lists are signed for g1, checked
// while untouched, and only then edited, so each failing check has a single cause.
TEST_F(CommandLine, SignedReleaseAndListsFromAFreshKey) {
  ASSERT_EQ(Mkpatch({"keygen", "keys"}).status, 0);
  const RunResult build = Mkpatch(
      {"build", "--key", "keys/signing.key", "--game", "g1", "--expires", "30", "release", "host"});
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_NE(build.out.find("Update.lst signed with key"), std::string::npos) << build.out;
  EXPECT_NE(build.out.find("for the game g1"), std::string::npos) << build.out;
  EXPECT_TRUE(FileExists("host/Update.lst.sig"));
  EXPECT_TRUE(FileExists("host/Update.lst.sig2"));
  const RunResult sign =
      Mkpatch({"sign-lists", "lists", "--key", "keys/signing.key", "--game", "g1"});
  EXPECT_EQ(sign.status, 0) << sign.err;
  EXPECT_NE(sign.out.find("serverlist.txt.sig2: key"), std::string::npos) << sign.out;
  // The key is the right one and the lists are unchanged, so the game alone causes status 1.
  const RunResult otherGame =
      Mkpatch({"check-lists", "--pub", "keys/signing.pub", "--game", "g2", "lists"});
  EXPECT_EQ(otherGame.status, 1);
  EXPECT_NE(otherGame.out.find("patchlist.txt.sig2: signed for the game g1, not g2"),
            std::string::npos)
      << otherGame.out;

  // Without --game the check does not ask which game the lists were signed for, and the same files
  // pass without output.
  const RunResult check = Mkpatch({"check-lists", "--pub", "keys/signing.pub", "lists"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "");
  // Changes a1 to a2: the length stays the same and the list is still well formed, so only the
  // signatures can tell.
  WriteFile("lists/serverlist.txt", "-\nNorth 1\nS1 a2\n-\n");
  const RunResult changed = Mkpatch({"check-lists", "lists", "--pub", "keys/signing.pub"});
  EXPECT_EQ(changed.status, 1);
  // Compares the whole output, so both sidecars of the edited list must be reported, .sig2 first,
  // and nothing may be said about patchlist.txt.
  EXPECT_EQ(changed.out,
            "serverlist.txt.sig2: serverlist.txt was changed after it was signed; sign it again\n"
            "serverlist.txt.sig: serverlist.txt was changed after it was signed; sign it again\n");
}

// On a terminal the progress line is rewritten on standard error; standard output, which a
// script may read (and with --json parses), never holds a piece of it.
TEST_F(CommandLine, ProgressGoesToTheMessagesOnly) {
  // The second round builds over the host folder the first one left, so the progress line must
  // also appear when the host already exists.
  for (const bool json : {false, true}) {
    std::ostringstream out, err;
    std::vector<std::string> args{"build", "release", "host"};
    if (json) args.push_back("--json");
    ASSERT_EQ(RunMkpatch(args, out, err, true), 0) << err.str();
    EXPECT_EQ(out.str().find('\r'), std::string::npos) << out.str();
    // A carriage return and the terminal's erase-to-end-of-line sequence, which let a shorter
    // progress text replace a longer one cleanly.
    EXPECT_NE(err.str().find("\r\x1B[K"), std::string::npos) << err.str();
  }
}

// Signatures expire unless the operator says otherwise, and are renewed without a build.
TEST_F(CommandLine, SignaturesExpireIn90DaysByDefaultAndResignRenewsThemInPlace) {
  ASSERT_EQ(Mkpatch({"keygen", "keys"}).status, 0);
  // Taken before signing, while the upper bounds read the clock afterwards. The signing time lies
  // between the two, so the expiry checks hold however slow the run is.
  const int64_t before = time(nullptr);
  ASSERT_EQ(
      Mkpatch({"build", "--key", "keys/signing.key", "--game", "g1", "release", "host"}).status, 0);
  // Uses EXPECT and falls back to an empty sidecar because GoogleTest's ASSERT macros return
  // without a value and cannot stand in a function that returns one.
  const auto signedNow = [](const std::string& path) {
    const auto sidecar = ParseSignedSidecar(ReadFile(path), nullptr);
    EXPECT_TRUE(sidecar) << path;
    return sidecar.value_or(SignedSidecar{});
  };
  const SignedSidecar built = signedNow("host/Update.lst.sig2");
  // 90 days are 90 * 86400 = 7776000 seconds.
  EXPECT_GE(built.expires, before + 90 * 86400);
  EXPECT_LE(built.expires, time(nullptr) + 90 * 86400);
  EXPECT_EQ(built.game, "g1");
  // Both sidecars of one build carry the same serial; the renewals below are compared with it.
  EXPECT_EQ(signedNow("host/Update.lst.sig").serial, built.serial);

  // No --game is given, unlike for build. Going to "never" first and then to 7 days shows that a
  // renewal can also shorten a signature's life.
  const RunResult never =
      Mkpatch({"resign", "host", "--key", "keys/signing.key", "--expires", "never"});
  EXPECT_EQ(never.status, 0) << never.err;
  EXPECT_NE(never.err.find("warning: --expires never"), std::string::npos) << never.err;
  const RunResult renewed =
      Mkpatch({"resign", "host", "--key", "keys/signing.key", "--expires", "7"});
  EXPECT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_NE(renewed.out.find("(kept)"), std::string::npos) << renewed.out;
  for (const char* file : {"host/Update.lst.sig2", "host/Update.lst.sig"}) {
    const SignedSidecar again = signedNow(file);
    // A renewal moves only the expiry. A changed serial would make the same Update.lst look like
    // another release.
    EXPECT_EQ(again.serial, built.serial) << file;
    EXPECT_GE(again.expires, before + 7 * 86400) << file;
    EXPECT_LE(again.expires, time(nullptr) + 7 * 86400) << file;
  }

  ASSERT_EQ(Mkpatch({"sign-lists", "lists", "--key", "keys/signing.key", "--game", "g1"}).status,
            0);
  // One sign-lists run gives both lists the same serial, and resign-lists must keep it just as
  // resign does.
  const uint64_t listSerial = signedNow("lists/patchlist.txt.sig2").serial;
  EXPECT_EQ(signedNow("lists/serverlist.txt.sig2").serial, listSerial);
  const RunResult lists = Mkpatch({"resign-lists", "lists", "--key", "keys/signing.key"});
  EXPECT_EQ(lists.status, 0) << lists.err;
  EXPECT_EQ(signedNow("lists/serverlist.txt.sig2").serial, listSerial);

  // One added entry makes the manifest differ from what was signed. Renewing has to stop with
  // status 2 here, or resign would put a valid signature on content that no build produced.
  WriteFile("host/Update.lst", ReadFile("host/Update.lst") + "1 1 0 0 evil.sh\r\n");
  const RunResult changed = Mkpatch({"resign", "host", "--key", "keys/signing.key"});
  EXPECT_EQ(changed.status, 2);
  EXPECT_NE(changed.err.find("was changed after it was signed"), std::string::npos) << changed.err;
}

// The CheckClean row only searches for a part of the output and would let extra text pass; this
// pins both streams.
TEST_F(CommandLine, ACleanCheckPrintsNothing) {
  const RunResult run = Mkpatch({"check-lists", "lists"});
  EXPECT_EQ(run.out + run.err, "");
}

}  // namespace
