// Every mistake an operator is likely to make, with what mkpatch answers: the exit status, the
// words that say what is wrong and how to mend it, and what must (not) have been written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/command_line.h"
#include "tools/mkpatch/signing_key.h"

namespace fs = std::filesystem;

namespace {

struct Mistake {
  const char* label;
  std::vector<std::string> args;
  int status;
  const char* says;              // on either stream
  const char* never = nullptr;   // must not be said
  const char* exists = nullptr;  // a file that must be there afterwards
  const char* absent = nullptr;  // a file that must not
};
void PrintTo(const Mistake& c, std::ostream* os) { *os << c.label; }

void OwnerOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

class OperatorMistake : public WorkingFolderTest, public ::testing::WithParamInterface<Mistake> {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    WriteFileAt("release/a.txt", "a", ChinaTime(2024, 1, 1, 0, 0, 0));
    GenerateKeyPair("keys", std::nullopt);
    GenerateKeyPair("other", std::nullopt);
    GenerateKeyPair("locked", std::string("pw"));
    WriteFile("pw", "pw\n");
    OwnerOnly("pw");
    WriteFile("pw-open", "pw\n");
    fs::permissions("pw-open", fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
    fs::copy_file("keys/signing.key", "open.key");
    fs::permissions("open.key", fs::perms::others_read, fs::perm_options::add);
    WriteFile("lists/patchlist.txt", "a http://x.example.com/\n");
    WriteFile("lists/serverlist.txt", "-\nNorth 1\nS1 server=10.0.0.1:7000\n-\n");
    WriteFile("badlists/patchlist.txt", "a http://x.example.com/\n\nb http://y.example.com/\n");
    WriteFile("badlists/serverlist.txt", "-\nNorth 1\nS1 server=10.0.0.1:7000\n-\n");
    std::ostringstream out, err;
    ASSERT_EQ(
        RunMkpatch({"build", "--key", "keys/signing.key", "release", "signed"}, out, err, false), 0)
        << err.str();
  }
  ScopedChinaTime chinaTime;
};

TEST_P(OperatorMistake, SaysWhatAndHowToMendIt) {
  const Mistake& c = GetParam();
  std::ostringstream out, err;
  // Nobody at a terminal, as in a pipeline.
  const PassphraseAsker noTerminal = [](const std::string&) { return std::nullopt; };
  const int status = RunMkpatch(c.args, out, err, false, noTerminal);
  const std::string said = out.str() + err.str();
  EXPECT_EQ(status, c.status) << said;
  EXPECT_NE(said.find(c.says), std::string::npos) << said;
  if (c.never) {
    EXPECT_EQ(said.find(c.never), std::string::npos) << said;
  }
  if (c.exists) {
    EXPECT_TRUE(FileExists(c.exists)) << c.exists;
  }
  if (c.absent) {
    EXPECT_FALSE(FileExists(c.absent)) << c.absent;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OperatorMistake,
    ::testing::Values(
        Mistake{"PublicKeyGivenAsSecret",
                {"build", "--key", "keys/signing.pub", "release", "host"},
                2,
                "keys/signing.pub is a public key (signing.pub); --key takes the secret key",
                "chmod"},
        Mistake{"SecretReadableByOthers",
                {"sign-lists", "lists", "--key", "open.key"},
                2,
                "the secret key open.key can be read by others than its owner; chmod 600 it"},
        Mistake{"PassphraseFileReadableByOthers",
                {"build", "--key", "locked/signing.key", "--passphrase-file", "pw-open", "release",
                 "host"},
                2,
                "the passphrase file pw-open can be read by others than its owner; chmod 600 it",
                nullptr,
                nullptr,
                "host"},
        Mistake{"EncryptedKeyAndNoTerminal",
                {"build", "--key", "locked/signing.key", "release", "host"},
                2,
                "protected by a passphrase, and there is no terminal to ask for it; give "
                "--passphrase-file FILE"},
        Mistake{
            "EncryptedKeyWithItsPassphraseFile",
            {"build", "--key", "locked/signing.key", "--passphrase-file", "pw", "release", "host"},
            0,
            "Update.lst signed with key",
            nullptr,
            "host/Update.lst.sig"},
        Mistake{"PublicKeyFileIsTheSecret",
                {"check-lists", "--pub", "keys/signing.key", "lists"},
                2,
                "is not a public key file (one line \"ed25519-public <64 hex digits>\"; this is a "
                "secret key: give its signing.pub)"},
        Mistake{"SignListsThatCheckListsFlags",
                {"sign-lists", "badlists", "--key", "keys/signing.key"},
                1,
                "nothing was signed: mend the lists",
                nullptr,
                nullptr,
                "badlists/patchlist.txt.sig"},
        Mistake{"SignListsWithFindingsForced",
                {"sign-lists", "badlists", "--key", "keys/signing.key", "--force"},
                0,
                "warning: patchlist.txt:2: is blank",
                nullptr,
                "badlists/patchlist.txt.sig"},
        Mistake{"UnsignedBuildOverASignedHost",
                {"build", "release", "signed"},
                2,
                "is signed (by key ",
                nullptr,
                "signed/Update.lst.sig"},
        Mistake{"UnsignedBuildOverASignedHostMeant",
                {"build", "--unsigned", "release", "signed"},
                0,
                "warning: the previous build was signed and this one is not",
                nullptr,
                nullptr,
                "signed/Update.lst.sig"},
        Mistake{"UnsignedAndKeyTogether",
                {"build", "--unsigned", "--key", "keys/signing.key", "release", "signed"},
                2,
                "--unsigned and --key contradict each other"},
        Mistake{"HostSignedByAKeyNoLongerNamed",
                {"build", "--key", "other/signing.key", "release", "signed"},
                0,
                "which this build does not name: clients that trust only that key refuse this "
                "build"},
        Mistake{"OldKeyStillNamed",
                {"build", "--key", "other/signing.key", "--pub", "keys/signing.pub", "--pub",
                 "other/signing.pub", "release", "signed"},
                0,
                "Update.lst signed with key",
                "warning"},
        Mistake{
            "SignedByAKeyTheClientsDoNotTrust",
            {"build", "--key", "other/signing.key", "--pub", "keys/signing.pub", "release", "host"},
            0,
            "which no --pub key is: clients built with the --pub keys refuse it"},
        Mistake{"PubWithoutKey",
                {"build", "--pub", "keys/signing.pub", "release", "host"},
                2,
                "--pub goes with --key"},
        Mistake{"KeygenIntoANewFolderTree",
                {"keygen", "home/keys/2026"},
                0,
                "public key home/keys/2026/signing.pub",
                nullptr,
                "home/keys/2026/signing.key"}),
    RowName<&Mistake::label>());

TEST_F(OperatorMistake, AnEncryptedKeyIsOpenedWithThePassphraseAskedFor) {
  std::vector<std::string> asked;
  const PassphraseAsker ask = [&](const std::string& path) {
    asked.push_back(path);
    return std::optional<std::string>("pw");
  };
  std::ostringstream out, err;
  EXPECT_EQ(
      RunMkpatch({"sign-lists", "lists", "--key", "locked/signing.key"}, out, err, false, ask), 0)
      << err.str();
  EXPECT_EQ(asked, std::vector<std::string>{"locked/signing.key"});
  EXPECT_TRUE(FileExists("lists/serverlist.txt.sig"));

  // A plain key asks for nothing.
  asked.clear();
  EXPECT_EQ(RunMkpatch({"sign-lists", "lists", "--key", "keys/signing.key"}, out, err, false, ask),
            0);
  EXPECT_TRUE(asked.empty());
}

}  // namespace
