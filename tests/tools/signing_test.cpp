#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/command_line.h"
#include "tools/mkpatch/list_signing.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/signing_key.h"
#include "tools/mkpatch/statement.h"
#include "trust/signed_sidecar.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t BUILD_TIME = 1797333322;

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

Ed25519PublicKey PublicKeyIn(const std::string& dir) {
  const auto key = ParsePublicKeyText(ReadFile(dir + "/signing.pub"));
  EXPECT_TRUE(key) << ReadFile(dir + "/signing.pub");
  return key.value_or(Ed25519PublicKey{});
}

class KeyTest : public WorkingFolderTest {};

TEST_F(KeyTest, KeygenWritesAnOwnerOnlySecretThatSignsForItsPublicKey) {
  const KeyPairFiles files = GenerateKeyPair("keys", std::nullopt);
  EXPECT_EQ(Mode("keys"), 0700u);
  EXPECT_EQ(Mode("keys/signing.key"), 0600u);
  EXPECT_EQ(Mode("keys/signing.pub"), 0644u);
  EXPECT_TRUE(ReadFile("keys/signing.key").starts_with("-----BEGIN PRIVATE KEY-----\n"));

  const Ed25519PublicKey publicKey = PublicKeyIn("keys");
  EXPECT_EQ(files.keyId, KeyId(publicKey));
  const SigningKey key = SigningKey::Load("keys/signing.key", std::nullopt);
  EXPECT_EQ(key.PublicKey(), publicKey);
  EXPECT_TRUE(VerifyEd25519(publicKey, "message", key.Sign("message")));

  // A second pair is another key.
  GenerateKeyPair("other", std::nullopt);
  EXPECT_NE(PublicKeyIn("other"), publicKey);
}

TEST_F(KeyTest, KeygenNeverReplacesAKey) {
  GenerateKeyPair("keys", std::nullopt);
  const std::string secret = ReadFile("keys/signing.key");
  const std::string pub = ReadFile("keys/signing.pub");
  EXPECT_THROW(GenerateKeyPair("keys", std::nullopt), MkpatchError);
  fs::remove("keys/signing.pub");  // even half a pair stays as it is
  EXPECT_THROW(GenerateKeyPair("keys", std::nullopt), MkpatchError);
  EXPECT_EQ(ReadFile("keys/signing.key"), secret);
  EXPECT_FALSE(FileExists("keys/signing.pub"));
}

TEST_F(KeyTest, AnEncryptedKeyOpensOnlyWithItsPassphrase) {
  GenerateKeyPair("keys", std::string("correct horse"));
  EXPECT_TRUE(ReadFile("keys/signing.key").starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  EXPECT_EQ(SigningKey::Load("keys/signing.key", std::string("correct horse")).PublicKey(),
            PublicKeyIn("keys"));
}

struct LoadRefusal {
  const char* label;
  std::function<void()> make;  // leaves the key to load at "key"
  std::optional<std::string> passphrase;
  const char* says;
};
void PrintTo(const LoadRefusal& c, std::ostream* os) { *os << c.label; }

class KeyLoadRefusal : public KeyTest, public ::testing::WithParamInterface<LoadRefusal> {};

TEST_P(KeyLoadRefusal, SaysWhy) {
  GetParam().make();
  try {
    SigningKey::Load("key", GetParam().passphrase);
    ADD_FAILURE() << "loaded";
  } catch (const MkpatchError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
  }
}

void MakeKey(const std::optional<std::string>& passphrase) {
  GenerateKeyPair("k", passphrase);
  fs::rename("k/signing.key", "key");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyLoadRefusal,
    ::testing::Values(LoadRefusal{"Missing", [] {}, std::nullopt, "cannot read the secret key key"},
                      LoadRefusal{"PublicKeyGiven",
                                  [] {
                                    GenerateKeyPair("k", std::nullopt);
                                    fs::copy_file("k/signing.pub", "key");
                                    fs::permissions("key", fs::perms::owner_read);
                                  },
                                  std::nullopt, "is a public key (signing.pub); --key takes"},
                      LoadRefusal{"NotAKey",
                                  [] {
                                    WriteFile("key", "hello\n");
                                    fs::permissions("key", fs::perms::owner_read);
                                  },
                                  std::nullopt, "is not a PEM secret key"},
                      LoadRefusal{"ReadableByOthers",
                                  [] {
                                    MakeKey(std::nullopt);
                                    fs::permissions("key", fs::perms::group_read,
                                                    fs::perm_options::add);
                                  },
                                  std::nullopt, "chmod 600"},
                      LoadRefusal{"EncryptedWithoutPassphrase", [] { MakeKey(std::string("pw")); },
                                  std::nullopt, "give --passphrase-file"},
                      LoadRefusal{"WrongPassphrase", [] { MakeKey(std::string("pw")); },
                                  std::string("pw2"), "wrong passphrase"}),
    RowName<&LoadRefusal::label>());

class SignedBuildTest : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    GenerateKeyPair("keys", std::nullopt);
    key_.emplace(SigningKey::Load("keys/signing.key", std::nullopt));
    WriteFileAt("release/patch.exx", "new client", ChinaTime(2024, 1, 1, 0, 0, 0));
    WriteFileAt("release/rvq.mpr", "post-update program", ChinaTime(2024, 1, 1, 0, 0, 0));
    WriteFileAt("release/data/a.dat", std::string(5000, 'a'), ChinaTime(2024, 1, 1, 0, 0, 0));
  }
  static constexpr const char* GAME = "test-game";
  BuildReport Build(bool sign, int64_t validSeconds = 0, const std::string& host = "host",
                    const std::string& like = "") {
    BuildOptions options;
    options.allowUnsigned = true;
    options.releaseDir = "release";
    options.buildTime = BUILD_TIME;
    options.key = sign ? &*key_ : nullptr;
    options.game = GAME;
    options.validSeconds = validSeconds;
    options.hostDir = host;
    options.likeDir = like;
    return BuildHost(options);
  }
  SidecarCheck Check(int64_t now, SignedSidecar* out = nullptr, const std::string& host = "host") {
    return CheckSidecar(ReadFile(host + "/Update.lst.sig2"), {PublicKeyIn("keys")}, "Update.lst",
                        Sha256Of(ReadFile(host + "/Update.lst")), now, out, GAME);
  }
  ScopedChinaTime chinaTime;
  std::optional<SigningKey> key_;
};

TEST_F(SignedBuildTest, SignsTheManifestWithASerialThatOnlyGrows) {
  const BuildReport first = Build(true);
  SignedSidecar sidecar;
  ASSERT_EQ(Check(BUILD_TIME, &sidecar), SidecarCheck::OK);
  EXPECT_EQ(sidecar.serial, static_cast<uint64_t>(BUILD_TIME));
  EXPECT_EQ(first.serial, sidecar.serial);
  EXPECT_EQ(sidecar.expires, 0);

  // The same build time again (a clock set back, two builds in one second): still higher.
  WriteFileAt("release/data/b.dat", "b", ChinaTime(2024, 1, 1, 0, 0, 0));
  Build(true, 7 * 86400);
  ASSERT_EQ(Check(BUILD_TIME, &sidecar), SidecarCheck::OK);
  EXPECT_EQ(sidecar.serial, static_cast<uint64_t>(BUILD_TIME) + 1);
  EXPECT_EQ(sidecar.expires, BUILD_TIME + 7 * 86400);
  EXPECT_EQ(Check(BUILD_TIME + 7 * 86400), SidecarCheck::EXPIRED);
}

TEST_F(SignedBuildTest, AnUnsignedBuildOverASignedHostDropsTheSignatureAndWarns) {
  Build(true);
  const BuildReport report = Build(false);
  EXPECT_FALSE(FileExists("host/Update.lst.sig"));
  EXPECT_FALSE(FileExists("host/Update.lst.sig2"));
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_NE(report.warnings[0].find("build again with --key"), std::string::npos);
  // And signing again afterwards starts from the build time: nothing remembers the old serial.
  Build(true);
  EXPECT_EQ(Check(BUILD_TIME), SidecarCheck::OK);
}

TEST_F(SignedBuildTest, ARefusedBuildLeavesTheSignatureAsItWas) {
  Build(true);
  const std::string signature = ReadFile("host/Update.lst.sig2");
  WriteFileAt("release/bad name.txt", "x", ChinaTime(2024, 1, 1, 0, 0, 0));
  EXPECT_THROW(Build(true), ReleaseRefused);
  EXPECT_EQ(ReadFile("host/Update.lst.sig2"), signature);
  EXPECT_EQ(Check(BUILD_TIME), SidecarCheck::OK);
}

struct ListCase {
  const char* label;
  std::function<void()> spoil;  // after signing
  const char* pubDir;           // whose public key checks
  int64_t checkAfter;           // seconds after signing
  std::vector<std::string> findings;
  const char* game = "";  // the game the check asks for; empty: any
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class ListSignatures : public WorkingFolderTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListSignatures, AreCheckedAsAClientWithTheKeyWould) {
  const ListCase& c = GetParam();
  GenerateKeyPair("keys", std::nullopt);
  GenerateKeyPair("other", std::nullopt);
  WriteFile("lists/patchlist.txt", "a http://x.example.com/\n");
  WriteFile("lists/serverlist.txt", "-\nNorth 1\nS1 a1\n-\n");
  const int64_t now = 1800000000;
  const auto written =
      SignLists("lists", SigningKey::Load("keys/signing.key", std::nullopt), "g1", now, 86400);
  ASSERT_EQ(written.size(), 2u);
  c.spoil();
  const auto findings =
      CheckListSignatures("lists", PublicKeyIn(c.pubDir), now + c.checkAfter, nullptr, c.game);
  std::vector<std::string> got;
  for (const auto& f : findings) got.push_back(f.file + ": " + f.message);
  ASSERT_EQ(got.size(), c.findings.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NE(got[i].find(c.findings[i]), std::string::npos) << got[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListSignatures,
    ::testing::Values(
        ListCase{"Honest", [] {}, "keys", 0, {}},
        ListCase{"ListChangedAfterSigning",
                 [] { WriteFile("lists/patchlist.txt", "a http://evil.example.com/\n"); },
                 "keys",
                 0,
                 {"patchlist.txt.sig2: patchlist.txt was changed after it was signed",
                  "patchlist.txt.sig: patchlist.txt was changed after it was signed"}},
        ListCase{"SignatureMissing",
                 [] { fs::remove("lists/serverlist.txt.sig2"); },
                 "keys",
                 0,
                 {"serverlist.txt.sig2: missing"}},
        ListCase{"SignaturesSwapped",
                 [] {
                   fs::rename("lists/patchlist.txt.sig2", "lists/x");
                   fs::rename("lists/serverlist.txt.sig2", "lists/patchlist.txt.sig2");
                   fs::rename("lists/x", "lists/serverlist.txt.sig2");
                 },
                 "keys",
                 0,
                 {"patchlist.txt.sig2: it signs serverlist.txt",
                  "serverlist.txt.sig2: it signs patchlist.txt"}},
        ListCase{"SignatureEdited",
                 [] {
                   std::string text = ReadFile("lists/patchlist.txt.sig2");
                   text.replace(text.find("expires ") + 8, 1, "9");
                   WriteFile("lists/patchlist.txt.sig2", text);
                 },
                 "keys",
                 0,
                 {"patchlist.txt.sig2: the signature does not verify"}},
        ListCase{"OnlyTheOldFormNamingNoGame",
                 [] {
                   fs::copy_file("lists/patchlist.txt.sig", "lists/patchlist.txt.sig2",
                                 fs::copy_options::overwrite_existing);
                 },
                 "keys",
                 0,
                 {"patchlist.txt.sig2: names no game"}},
        ListCase{"AnotherGameAsked",
                 [] {},
                 "keys",
                 0,
                 {"patchlist.txt.sig2: signed for the game g1, not g2",
                  "serverlist.txt.sig2: signed for the game g1, not g2"},
                 "g2"},
        ListCase{"AnotherKeyChecks",
                 [] {},
                 "other",
                 0,
                 {"patchlist.txt.sig2: signed by key", "patchlist.txt.sig: signed by key",
                  "serverlist.txt.sig2: signed by key", "serverlist.txt.sig: signed by key"}},
        ListCase{"Expired",
                 [] {},
                 "keys",
                 86400,
                 {"patchlist.txt.sig2: expired on 2027-01-16", "patchlist.txt.sig: expired on",
                  "serverlist.txt.sig2: expired on", "serverlist.txt.sig: expired on"}}),
    RowName<&ListCase::label>());

TEST(ListSigning, ASecondSigningInTheSameSecondGetsAHigherSerial) {
  TempFolder folder;
  GenerateKeyPair(folder.Path() + "/keys", std::nullopt);
  const SigningKey key = SigningKey::Load(folder.Path() + "/keys/signing.key", std::nullopt);
  WriteFile(folder.Path() + "/patchlist.txt", "a http://x.example.com/\n");
  WriteFile(folder.Path() + "/serverlist.txt", "-\n");
  EXPECT_EQ(SignLists(folder.Path(), key, "g1", 1800000000, 0)[0].serial, 1800000000u);
  EXPECT_EQ(SignLists(folder.Path(), key, "g1", 1800000000, 0)[0].serial, 1800000001u);
  EXPECT_EQ(SignLists(folder.Path(), key, "g1", 1700000000, 0)[1].serial, 1800000002u);
  EXPECT_EQ(Mode(folder.Path() + "/patchlist.txt.sig"), 0644u);
  // Nothing but the lists and their signatures (both forms) is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 7);
}

// A web server that has the old signature open goes on reading the old one whole.
TEST(ListSigning, ReplacesASignatureWithoutWritingIntoTheOldOne) {
  TempFolder folder;
  GenerateKeyPair(folder.Path() + "/keys", std::nullopt);
  const SigningKey key = SigningKey::Load(folder.Path() + "/keys/signing.key", std::nullopt);
  WriteFile(folder.Path() + "/patchlist.txt", "a http://x.example.com/\n");
  WriteFile(folder.Path() + "/serverlist.txt", "-\n");
  const std::string signature = folder.Path() + "/patchlist.txt.sig";
  SignLists(folder.Path(), key, "g1", 1800000000, 0);
  const std::string old = ReadFile(signature);
  fs::create_hard_link(signature, folder.Path() + "/held.sig");

  SignLists(folder.Path(), key, "g1", 1800000001, 0);

  EXPECT_EQ(ReadFile(folder.Path() + "/held.sig"), old);
  EXPECT_NE(ReadFile(signature), old);
}

// Mirrors of one release say the same, so that a player who moves between them is never taken
// for one rolled back; a mirror of another release or game gets no such serial.
TEST_F(SignedBuildTest, AMirrorBuiltLikeTheFirstHostTakesItsSerialAndExpiryAndNothingElseDoes) {
  Build(true, 30 * 86400);
  SignedSidecar first;
  ASSERT_EQ(Check(BUILD_TIME, &first), SidecarCheck::OK);
  BuildOptions mirror;
  mirror.releaseDir = "release";
  mirror.hostDir = "mirror";
  mirror.buildTime = BUILD_TIME + 500;  // on its own, a higher serial
  mirror.key = &*key_;
  mirror.game = GAME;
  mirror.likeDir = "host";
  const BuildReport report = BuildHost(mirror);
  SignedSidecar second;
  ASSERT_EQ(Check(BUILD_TIME, &second, "mirror"), SidecarCheck::OK);
  EXPECT_EQ(second.serial, first.serial);
  EXPECT_EQ(report.serial, first.serial);
  EXPECT_EQ(second.expires, first.expires);

  mirror.hostDir = "other-mirror";
  mirror.game = "other-game";
  EXPECT_THROW(BuildHost(mirror), MkpatchError);
  mirror.game = GAME;
  WriteFileAt("release/data/b.dat", "a file the first host does not have",
              ChinaTime(2024, 1, 1, 0, 0, 0));
  try {
    BuildHost(mirror);
    ADD_FAILURE() << "a mirror of another release was signed";
  } catch (const MkpatchError& error) {
    EXPECT_NE(std::string(error.what()).find("another release"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(FileExists("other-mirror/Update.lst"));
}

TEST(NextSerial, GrowsFromTheSameKeysSerialAndNeverReaches2To63) {
  constexpr uint64_t LIMIT = uint64_t{1} << 63;
  const struct {
    const char* label;
    std::optional<uint64_t> previous;
    bool sameKey;
    std::optional<uint64_t> expected;  // nullopt: refused
  } cases[] = {
      {"first signature", std::nullopt, true, 1000},
      {"previous below the clock", 999, true, 1000},
      {"previous at the clock", 1000, true, 1001},
      {"last serial below 2^63", LIMIT - 2, true, LIMIT - 1},
      {"previous at 2^63 - 1", LIMIT - 1, true, std::nullopt},
      {"previous at 2^64 - 1 (a leaked key)", UINT64_MAX, true, std::nullopt},
      {"another key's serial at 2^64 - 1", UINT64_MAX, false, 1000},
  };
  for (const auto& c : cases) {
    std::optional<SignedSidecar> previous;
    if (c.previous) {
      previous.emplace();
      previous->serial = *c.previous;
      previous->keyId = c.sameKey ? "0011223344556677" : "8899aabbccddeeff";
    }
    if (c.expected) {
      EXPECT_EQ(NextSerial(previous, "0011223344556677", 1000), *c.expected) << c.label;
    } else {
      EXPECT_THROW(NextSerial(previous, "0011223344556677", 1000), MkpatchError) << c.label;
    }
  }
}

TEST_F(SignedBuildTest, RenewingKeepsTheSerialAndRefusesWhatThisKeyDidNotSign) {
  Build(true, 7 * 86400);
  SignedSidecar built;
  ASSERT_EQ(Check(BUILD_TIME, &built), SidecarCheck::OK);
  const int64_t later = BUILD_TIME + 30 * 86400;
  ASSERT_EQ(Check(later), SidecarCheck::EXPIRED);

  const Renewed renewed = RenewStatement("host/Update.lst", *key_, std::nullopt, later, 86400);
  SignedSidecar again;
  ASSERT_EQ(Check(later, &again), SidecarCheck::OK);
  EXPECT_EQ(again.serial, built.serial);
  EXPECT_EQ(renewed.serial, built.serial);
  EXPECT_EQ(again.expires, later + 86400);
  const auto old = ParseSignedSidecar(ReadFile("host/Update.lst.sig"), nullptr);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->expires, later + 86400);
  EXPECT_EQ(old->game, "");

  GenerateKeyPair("other", std::nullopt);
  const SigningKey other = SigningKey::Load("other/signing.key", std::nullopt);
  EXPECT_THROW(RenewStatement("host/Update.lst", other, std::nullopt, later, 86400), MkpatchError);
  EXPECT_THROW(RenewStatement("host/Update.lst", *key_, std::string("other-game"), later, 86400),
               MkpatchError);
  EXPECT_EQ(Check(later), SidecarCheck::OK) << "a refused renewal leaves the signature";
}

// Lists signed by an older mkpatch may have two serials; clients now keep one for both.
TEST(ListSigning, RenewingListsOfTwoSerialsGivesBothTheHigherAndTheGame) {
  TempFolder folder;
  GenerateKeyPair(folder.Path() + "/keys", std::nullopt);
  const SigningKey key = SigningKey::Load(folder.Path() + "/keys/signing.key", std::nullopt);
  uint64_t serial = 10;
  for (const std::string list : {"patchlist.txt", "serverlist.txt"}) {
    WriteFile(folder.Path() + "/" + list, list + " body\n");
    SignedSidecar old;
    old.file = list;
    old.sha256 = Sha256Of(list + " body\n");
    old.serial = serial++;
    WriteFile(folder.Path() + "/" + list + ".sig", key.SignSidecar(old));
  }
  EXPECT_THROW(RenewLists(folder.Path(), key, std::nullopt, 1800000000, 86400), MkpatchError)
      << "an older host names no game: --game is needed";

  const auto renewed = RenewLists(folder.Path(), key, std::string("g1"), 1800000000, 86400);
  ASSERT_EQ(renewed.size(), 2u);
  for (const std::string list : {"patchlist.txt", "serverlist.txt"}) {
    const auto sidecar =
        ParseSignedSidecar(ReadFile(folder.Path() + "/" + list + ".sig2"), nullptr);
    ASSERT_TRUE(sidecar) << list;
    EXPECT_EQ(sidecar->serial, 11u) << list;
    EXPECT_EQ(sidecar->game, "g1") << list;
    EXPECT_EQ(sidecar->expires, 1800000000 + 86400) << list;
  }
  EXPECT_TRUE(
      CheckListSignatures(folder.Path(), key.PublicKey(), 1800000000, nullptr, "g1").empty());
}

}  // namespace
