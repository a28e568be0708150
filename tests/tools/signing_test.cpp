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
  BuildReport Build(bool sign, int64_t validSeconds = 0) {
    BuildOptions options;
    options.allowUnsigned = true;
    options.releaseDir = "release";
    options.hostDir = "host";
    options.buildTime = BUILD_TIME;
    options.key = sign ? &*key_ : nullptr;
    options.validSeconds = validSeconds;
    return BuildHost(options);
  }
  SidecarCheck Check(int64_t now, SignedSidecar* out = nullptr) {
    return CheckSidecar(ReadFile("host/Update.lst.sig"), {PublicKeyIn("keys")}, "Update.lst",
                        Sha256Of(ReadFile("host/Update.lst")), now, out);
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
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_NE(report.warnings[0].find("build again with --key"), std::string::npos);
  // And signing again afterwards starts from the build time: nothing remembers the old serial.
  Build(true);
  EXPECT_EQ(Check(BUILD_TIME), SidecarCheck::OK);
}

TEST_F(SignedBuildTest, ARefusedBuildLeavesTheSignatureAsItWas) {
  Build(true);
  const std::string signature = ReadFile("host/Update.lst.sig");
  WriteFileAt("release/bad name.txt", "x", ChinaTime(2024, 1, 1, 0, 0, 0));
  EXPECT_THROW(Build(true), ReleaseRefused);
  EXPECT_EQ(ReadFile("host/Update.lst.sig"), signature);
  EXPECT_EQ(Check(BUILD_TIME), SidecarCheck::OK);
}

struct ListCase {
  const char* label;
  std::function<void()> spoil;  // after signing
  const char* pubDir;           // whose public key checks
  int64_t checkAfter;           // seconds after signing
  std::vector<std::string> findings;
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
      SignLists("lists", SigningKey::Load("keys/signing.key", std::nullopt), now, 86400);
  ASSERT_EQ(written.size(), 2u);
  c.spoil();
  const auto findings = CheckListSignatures("lists", PublicKeyIn(c.pubDir), now + c.checkAfter);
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
                 {"patchlist.txt.sig: patchlist.txt was changed after it was signed"}},
        ListCase{"SignatureMissing",
                 [] { fs::remove("lists/serverlist.txt.sig"); },
                 "keys",
                 0,
                 {"serverlist.txt.sig: missing"}},
        ListCase{"SignaturesSwapped",
                 [] {
                   fs::rename("lists/patchlist.txt.sig", "lists/x");
                   fs::rename("lists/serverlist.txt.sig", "lists/patchlist.txt.sig");
                   fs::rename("lists/x", "lists/serverlist.txt.sig");
                 },
                 "keys",
                 0,
                 {"patchlist.txt.sig: it signs serverlist.txt",
                  "serverlist.txt.sig: it signs patchlist.txt"}},
        ListCase{"SignatureEdited",
                 [] {
                   std::string text = ReadFile("lists/patchlist.txt.sig");
                   text.replace(text.find("expires ") + 8, 1, "9");
                   WriteFile("lists/patchlist.txt.sig", text);
                 },
                 "keys",
                 0,
                 {"patchlist.txt.sig: the signature does not verify"}},
        ListCase{"AnotherKeyChecks",
                 [] {},
                 "other",
                 0,
                 {"patchlist.txt.sig: signed by key", "serverlist.txt.sig: signed by key"}},
        ListCase{"Expired",
                 [] {},
                 "keys",
                 86400,
                 {"patchlist.txt.sig: expired on 2027-01-16", "serverlist.txt.sig: expired on"}}),
    RowName<&ListCase::label>());

TEST(ListSigning, ASecondSigningInTheSameSecondGetsAHigherSerial) {
  TempFolder folder;
  GenerateKeyPair(folder.Path() + "/keys", std::nullopt);
  const SigningKey key = SigningKey::Load(folder.Path() + "/keys/signing.key", std::nullopt);
  WriteFile(folder.Path() + "/patchlist.txt", "a http://x.example.com/\n");
  WriteFile(folder.Path() + "/serverlist.txt", "-\n");
  EXPECT_EQ(SignLists(folder.Path(), key, 1800000000, 0)[0].serial, 1800000000u);
  EXPECT_EQ(SignLists(folder.Path(), key, 1800000000, 0)[0].serial, 1800000001u);
  EXPECT_EQ(SignLists(folder.Path(), key, 1700000000, 0)[1].serial, 1800000002u);
  EXPECT_EQ(Mode(folder.Path() + "/patchlist.txt.sig"), 0644u);
  // Nothing but the lists and their signatures is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 5);
}

// A web server that has the old signature open goes on reading the old one whole.
TEST(ListSigning, ReplacesASignatureWithoutWritingIntoTheOldOne) {
  TempFolder folder;
  GenerateKeyPair(folder.Path() + "/keys", std::nullopt);
  const SigningKey key = SigningKey::Load(folder.Path() + "/keys/signing.key", std::nullopt);
  WriteFile(folder.Path() + "/patchlist.txt", "a http://x.example.com/\n");
  WriteFile(folder.Path() + "/serverlist.txt", "-\n");
  const std::string signature = folder.Path() + "/patchlist.txt.sig";
  SignLists(folder.Path(), key, 1800000000, 0);
  const std::string old = ReadFile(signature);
  fs::create_hard_link(signature, folder.Path() + "/held.sig");

  SignLists(folder.Path(), key, 1800000001, 0);

  EXPECT_EQ(ReadFile(folder.Path() + "/held.sig"), old);
  EXPECT_NE(ReadFile(signature), old);
}

}  // namespace
