#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "patch/manifest_entry.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/host_check.h"
#include "tools/mkpatch/signing_key.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* GAME = "test-game";
constexpr int64_t BUILT = 1800000000;
const std::string GBK_NAME = "\xD7\xCA\xC1\xCF/\xCB\xB5\xC3\xF7.txt";  // 资料/说明.txt

std::string ObjectOf(const std::string& download) {
  const auto hash = Sha256OfFile(download);
  const std::string hex = ToHex(hash->data(), hash->size());
  return "objects/" + hex.substr(0, 2) + "/" + hex;
}

// The pack object and the place in it of the entry `name` of host/Update.lst.
struct PackOf {
  std::string object;
  uint64_t offset = 0;
  uint32_t length = 0;
};
PackOf PackPlaceOf(const std::string& name) {
  const std::string text = ReadFile("host/Update.lst");
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::optional<ManifestEntry> entry =
        ParseManifestEntry(text.substr(start, end - start).c_str());
    start = end + 1;
    if (!entry || entry->name != name || !entry->pack) continue;
    const std::string hex = ToHex(entry->pack->pack.data(), entry->pack->pack.size());
    return {"objects/" + hex.substr(0, 2) + "/" + hex, entry->pack->offset, entry->pack->length};
  }
  ADD_FAILURE() << name << " lies in no pack";
  return {};
}

// Replaces `path` by a file of its own (objects and downloads share one file) holding `bytes`.
void Rewrite(const std::string& path, const std::string& bytes) {
  fs::remove(path);
  WriteFileAt(path, bytes, BUILT);
}

std::string FlipLastByte(std::string bytes) {
  bytes.back() = static_cast<char>(bytes.back() ^ 1);
  return bytes;
}

struct DamageCase {
  const char* label;
  std::function<void()> damage;
  const char* problem;  // a part of the finding's text; nullptr: the host is sound
  const char* file;     // the finding's file when it is known before the build; "" otherwise
  bool otherKey = false;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

class HostCheck : public WorkingFolderTest, public ::testing::WithParamInterface<DamageCase> {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    GenerateKeyPair("keys", std::nullopt);
    GenerateKeyPair("other", std::nullopt);
    const SigningKey key = SigningKey::Load("keys/signing.key", std::nullopt);
    // Two builds, so that the second publishes a delta from the first.
    for (int version = 1; version <= 2; ++version) {
      const int64_t when = ChinaTime(2026, 1, version, 10, 0, 0);
      WriteFileAt("release/a.txt", "same in both", ChinaTime(2026, 1, 1, 9, 0, 0));
      std::string pack = Noise(200000, 7);
      pack.replace(1000, 20, "version " + std::to_string(version) + "           ");
      WriteFileAt("release/data/pack.dat", pack, when);
      WriteFileAt("release/资料/说明.txt", std::string(3000, 'g') + std::to_string(version), when);
      BuildOptions options;
      options.releaseDir = "release";
      options.hostDir = "host";
      options.buildTime = when;
      options.key = &key;
      options.game = GAME;
      BuildHost(options);
    }
    ASSERT_NE(ReadFile("host/Update.lst").find(" d="), std::string::npos)
        << "the second build publishes a delta";
  }

  static HostCheckReport Check(const std::string& dir, const std::string& url,
                               bool otherKey = false) {
    HostCheckOptions options;
    options.dir = dir;
    options.url = url;
    options.key =
        SigningKey::Load(otherKey ? "other/signing.key" : "keys/signing.key", std::nullopt)
            .PublicKey();
    options.game = GAME;
    options.now = BUILT;
    return CheckHost(options);
  }

  static void ExpectFinding(const HostCheckReport& report, const char* problem,
                            const std::string& file) {
    if (problem == nullptr) {
      for (const auto& finding : report.findings)
        ADD_FAILURE() << finding.file << ": " << finding.problem;
      return;
    }
    bool found = false;
    for (const auto& finding : report.findings) {
      found = found || ((file.empty() || finding.file == file) &&
                        finding.problem.find(problem) != std::string::npos);
    }
    EXPECT_TRUE(found) << "no finding on " << (file.empty() ? "any file" : file) << " saying "
                       << problem;
  }
};

TEST_P(HostCheck, SaysWhatAClientWouldFindWrong) {
  const DamageCase& c = GetParam();
  if (c.damage) c.damage();
  const HostCheckReport report = Check("host", "", c.otherKey);
  EXPECT_EQ(report.entries, 3u);
  ExpectFinding(report, c.problem, c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCheck,
    ::testing::Values(
        DamageCase{"Sound", nullptr, nullptr, ""},
        DamageCase{"CorruptObject",
                   [] {
                     const std::string object = ObjectOf("host/data/pack.dat.mz");
                     Rewrite("host/" + object, FlipLastByte(ReadFile("host/" + object)));
                   },
                   "holds other bytes", ""},
        DamageCase{"MissingObject", [] { fs::remove("host/" + ObjectOf("host/a.txt.mz")); },
                   "missing", ""},
        DamageCase{"DownloadThatInstallsAnotherFile",
                   [] { Rewrite("host/a.txt.mz", FlipLastByte(ReadFile("host/a.txt.mz"))); },
                   "SHA-256 is not the manifest's h=", "a.txt.mz"},
        DamageCase{"ShortDelta",
                   [] {
                     for (const auto& file : fs::directory_iterator("host/data")) {
                       if (file.path().extension() == ".zd")
                         Rewrite(file.path().string(), ReadFile(file.path().string()).substr(1));
                     }
                   },
                   "the manifest announces", ""},
        // A cache's copy of an earlier build's delta under the same file's name.
        DamageCase{"DeltaUnderItsNameIsNotItsObject",
                   [] {
                     for (const auto& file : fs::directory_iterator("host/data")) {
                       if (file.path().extension() == ".zd")
                         Rewrite(file.path().string(),
                                 FlipLastByte(ReadFile(file.path().string())));
                     }
                   },
                   "differs from its object", ""},
        DamageCase{"CorruptDeltaObject",
                   [] {
                     for (const auto& file : fs::directory_iterator("host/data")) {
                       if (file.path().extension() != ".zd") continue;
                       const std::string object = "host/" + ObjectOf(file.path().string());
                       Rewrite(object, FlipLastByte(ReadFile(object)));
                     }
                   },
                   "holds other bytes", ""},
        DamageCase{"BrokenPackRange",
                   [] {
                     // The pack as an operator's copy tool might leave it: the right name, a
                     // byte of one entry's piece changed.
                     const PackOf place = PackPlaceOf("a.txt");
                     std::string bytes = ReadFile("host/" + place.object);
                     bytes[place.offset] = static_cast<char>(bytes[place.offset] ^ 1);
                     Rewrite("host/" + place.object, bytes);
                   },
                   "holds other bytes than the entry's object", ""},
        DamageCase{"ChangedSignature",
                   [] {
                     std::string text = ReadFile("host/Update.lst.sig2");
                     const size_t at = text.find("signature ") + 12;
                     text[at] = text[at] == 'a' ? 'b' : 'a';
                     Rewrite("host/Update.lst.sig2", text);
                   },
                   "refused", "Update.lst.sig2"},
        DamageCase{"SignedByAnotherKey", nullptr, "refused", "Update.lst.sig2", true}),
    RowName<&DamageCase::label>());

// Over HTTP, by the names a client asks for: a server that refuses a name of GBK bytes (as
// lighttpd's URL normalisation does) or misses an object is found; one that serves every name is
// not blamed for anything.
TEST_F(HostCheck, OverHttpFindsTheNamesAServerRefuses) {
  HttpTestServer server;
  server.ServeFolder("/s1/", "host");
  const std::string url = server.BaseUrl() + "/s1/";
  const HostCheckReport sound = Check("", url);
  EXPECT_EQ(sound.entries, 3u);
  ExpectFinding(sound, nullptr, "");

  ScriptedReply badRequest;
  badRequest.status = 400;
  server.Script("/s1/" + GBK_NAME + ".mz", badRequest);
  ScriptedReply notFound;
  notFound.status = 404;
  const std::string object = ObjectOf("host/a.txt.mz");
  server.Script("/s1/" + object, notFound);
  const HostCheckReport refused = Check("", url);
  ExpectFinding(refused, "400", url + GBK_NAME + ".mz");
  ExpectFinding(refused, "404", url + object);
  // The names that only their Chinese characters set apart are said once more, readably, with
  // the setting that mends the common server that refuses them.
  ExpectFinding(refused, "refuses 1 name(s) of Chinese (GBK) characters", url);
  ExpectFinding(refused, "资料/说明.txt.mz. A client", url);
  ExpectFinding(refused, "\"url-normalize\" => \"disable\"", url);
  EXPECT_EQ(refused.findings.size(), 3u);
}

// A server or cache that answers a pack's ranges with anything but the piece asked for is found:
// each player would pay a request for the range before the entry's own object.
TEST_F(HostCheck, OverHttpFindsAServerThatAnswersRangesWrong) {
  const PackOf place = PackPlaceOf("a.txt");
  const std::string pack = ReadFile("host/" + place.object);
  ScriptedReply wholePack = Reply(200, pack);
  ScriptedReply otherRange = Reply(206, pack.substr(1, place.length));
  otherRange.headers.emplace_back("Content-Range", "bytes 1-" + std::to_string(place.length) + "/" +
                                                       std::to_string(pack.size()));
  ScriptedReply notSatisfiable = Reply(416, "");
  struct Lie {
    const char* label;
    ScriptedReply reply;
    const char* problem;
  };
  const Lie lies[] = {
      {"WholePack", wholePack, "200"},
      {"AnotherRange", otherRange, "with the range \"bytes 1-"},
      {"NotSatisfiable", notSatisfiable, "416"},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.label);
    HttpTestServer server;
    server.ServeFolder("/s1/", "host");
    server.Script("/s1/" + place.object, lie.reply);
    const std::string url = server.BaseUrl() + "/s1/";
    const HostCheckReport report = Check("", url);
    ExpectFinding(report, lie.problem, url + place.object);
  }
}

}  // namespace
