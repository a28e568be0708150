// Whole signed updates over HTTPS from real web servers on loopback, each configured as the
// README's example for operators says (the example is read from the README itself, only its
// addresses and folders replaced): Apache 2.4, and lighttpd with its URL normalisation off and
// as it comes. The host's names hold GBK bytes that servers are known to trip over (0xC0, 0xC1,
// 0xF5 and up, a trail byte 0x5C). The real core installs from each, and `mkpatch check-host
// --url` reads each as a client that asks by name would. A server that is not installed is
// skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/patch_context.h"
#include "patch/manifest_entry.h"
#include "patch/patch_worker.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "tests/support/headless_engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/private_server.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/host_check.h"
#include "tools/mkpatch/signing_key.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr const char* APACHE_MODULES = "/usr/lib/apache2/modules";
constexpr const char* LIGHTTPD_MODULES = "/usr/lib/lighttpd";
constexpr const char* ARGUMENT = "10.0.0.7:7000";
constexpr const char* GAME = "server-game";

std::string Binary(const char* variable, const char* installed) {
  const char* chosen = std::getenv(variable);
  return chosen != nullptr ? chosen : installed;
}

// The fenced block after "<!-- example: NAME -->" in the README.
std::string ReadmeExample(const std::string& name) {
  const std::string readme = ReadFile(PATCH_README);
  const size_t marker = readme.find("<!-- example: " + name + " -->");
  if (marker == std::string::npos) throw std::runtime_error("the README has no example " + name);
  const size_t open = readme.find("```", marker);
  const size_t start = readme.find('\n', open) + 1;
  const size_t end = readme.find("\n```", start);
  if (open == std::string::npos || end == std::string::npos)
    throw std::runtime_error("the README's example " + name + " is not a fenced block");
  return readme.substr(start, end - start + 1);
}

// `text` with every `from` replaced; a README that no longer says `from` fails the test, so the
// example and what the test runs cannot drift apart.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("the README's example lacks: " + from);
  for (; at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A server in the foreground as a child of this test, so that it goes when the test ends,
// however it ends: the destructor stops it, and the kernel stops it when the test process dies.
enum class Server { APACHE, LIGHTTPD, LIGHTTPD_NORMALISING };

struct ServerCase {
  const char* label;
  Server server;
  // What the server refuses when asked for by name: downloads and deltas (UTF-8; a delta by
  // its file's name and ".", its base's digits follow).
  std::vector<std::string> refused;
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.label; }

struct TlsFiles {
  std::string certificate, key;
};

// Everything of a server's own in `state`; the request line of every request goes to
// `state`/access.log.
std::unique_ptr<PrivateServer> StartServer(Server server, const std::string& state,
                                           const std::string& root, const TlsFiles& tls,
                                           uint16_t port) {
  const std::string conf = state + "/server.conf";
  const std::string listen = std::to_string(port);
  std::ofstream out(conf);
  if (server == Server::APACHE) {
    const std::string modules = APACHE_MODULES;
    out << "ServerRoot " << state << "\nServerName localhost\nDefaultRuntimeDir " << state
        << "\nPidFile " << state << "/httpd.pid\nErrorLog " << state << "/error.log\n";
    for (const char* module :
         {"mpm_event", "authz_core", "mime", "socache_shmcb", "ssl", "http2", "headers"}) {
      out << "LoadModule " << module << "_module " << modules << "/mod_" << module << ".so\n";
    }
    // Root may start Apache, but its workers must run as someone else.
    out << (geteuid() == 0 ? "User www-data\nGroup www-data\n" : "") << "TypesConfig /dev/null\n"
        << "SSLSessionCache shmcb:" << state << "/ssl_cache(65536)\n"
        << "LogFormat \"%r\" requestline\nCustomLog " << state << "/access.log requestline\n";
    std::string example = ReadmeExample("apache");
    example = Replaced(example, "Listen 443", "Listen 127.0.0.1:" + listen);
    example = Replaced(example, "*:443", "127.0.0.1:" + listen);
    example = Replaced(example, "/srv/patch", root);
    example = Replaced(example, "/etc/ssl/patch/server.pem", tls.certificate);
    example = Replaced(example, "/etc/ssl/patch/server.key", tls.key);
    out << example;
    out.close();
    return std::make_unique<PrivateServer>(
        std::vector<std::string>{Binary("PATCH_APACHE", "/usr/sbin/apache2"), "-f", conf, "-D",
                                 "FOREGROUND"},
        port, state + "/error.log", SIGTERM);
  }
  out << "server.bind = \"127.0.0.1\"\nserver.pid-file = \"" << state
      << "/lighttpd.pid\"\nserver.errorlog = \"" << state << "/error.log\"\n"
      << "server.modules = ( \"mod_accesslog\" )\naccesslog.filename = \"" << state
      << "/access.log\"\naccesslog.format = \"%r\"\n";
  std::string example = ReadmeExample("lighttpd");
  example = Replaced(example, "server.port = 443", "server.port = " + listen);
  example = Replaced(example, "\"/srv/patch\"", "\"" + root + "\"");
  example = Replaced(example, "/etc/ssl/patch/server.pem", tls.certificate);
  example = Replaced(example, "/etc/ssl/patch/server.key", tls.key);
  if (server == Server::LIGHTTPD_NORMALISING) {
    example = Replaced(example, "server.http-parseopts = ( \"url-normalize\" => \"disable\" )", "");
  }
  out << example;
  out.close();
  return std::make_unique<PrivateServer>(
      std::vector<std::string>{Binary("PATCH_LIGHTTPD", "/usr/sbin/lighttpd"), "-D", "-f", conf,
                               "-m", LIGHTTPD_MODULES},
      port, state + "/error.log", SIGTERM);
}

bool Installed(Server server) {
  if (server == Server::APACHE) {
    return fs::exists(Binary("PATCH_APACHE", "/usr/sbin/apache2")) &&
           fs::exists(std::string(APACHE_MODULES) + "/mod_ssl.so");
  }
  return fs::exists(Binary("PATCH_LIGHTTPD", "/usr/sbin/lighttpd")) &&
         fs::exists(std::string(LIGHTTPD_MODULES) + "/mod_openssl.so");
}

// The request line of every request the server logged, in order.
std::vector<std::string> RequestLines(const std::string& state) {
  std::vector<std::string> lines;
  if (!fs::exists(state + "/access.log")) return lines;
  std::istringstream in(ReadFile(state + "/access.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The request path, without its leading "/", of the delta object of file `name` (UTF-8).
std::string DeltaObjectOf(const std::string& host, const std::string& name) {
  std::istringstream in(ReadFile(host + "/Update.lst"));
  const std::optional<std::string> gbk = Utf8ToGbk(name);
  for (std::string line; std::getline(in, line);) {
    const std::optional<ManifestEntry> entry = ParseManifestEntry(line.c_str());
    if (!entry || entry->name != gbk || entry->deltas.empty() || !entry->deltas[0].object) continue;
    const std::string hex = ToHex(entry->deltas[0].object->data(), 32);
    return "objects/" + hex.substr(0, 2) + "/" + hex;
  }
  throw std::runtime_error("the manifest names no delta object of " + name);
}

class CollectingPresenter : public MessagePresenter {
 public:
  int Show(const std::string& text, unsigned) override {
    std::lock_guard<std::mutex> lock(mutex);
    shown.push_back(GbkToUtf8Lossy(text));
    return BOX_ID_OK;
  }
  std::mutex mutex;
  std::vector<std::string> shown;
};

std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 23);
  }
  return bytes;
}

// Text that compresses and takes a small delta when a few bytes of it change.
std::string Words(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"sword ",  "shield ", "potion ", "dragon ",
                                      "castle ", "quest ",  "gold ",   "map "};
  std::string text;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text += WORDS[(seed >> 16) % 8];
    text += std::to_string((seed >> 8) % 1000) + "\n";
  }
  text.resize(size);
  return text;
}

// Names whose GBK bytes include 0xC0 and 0xC1 (丽两), 0xF5 to 0xFD as lead bytes, 0xFD and 0xFE
// as trail bytes (二三), and the trail byte 0x5C, a "\" on its own (乗).
const char* const LEADS_C0_C1 = "数据/丽两.dat";
const char* const HIGH_LEADS = "斛瞿縻鳣鵃鶣鸃麫鼲.txt";
const char* const HIGH_TRAILS = "二三.bin";
const char* const BACKSLASH_TRAIL = "乗表.ini";

class WebServerUpdate : public WorkingFolderTest, public ::testing::WithParamInterface<ServerCase> {
 protected:
  void SetUp() override {
    if (!Installed(GetParam().server)) GTEST_SKIP() << GetParam().label << " is not installed";
    WorkingFolderTest::SetUp();
    previousPresenter_ = SetMessagePresenter(&presenter_);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    SetMessagePresenter(previousPresenter_);
    WorkingFolderTest::TearDown();
  }

  CollectingPresenter presenter_;
  MessagePresenter* previousPresenter_ = nullptr;
};

TEST_P(WebServerUpdate, InstallsEveryNameOverHttpsAndCheckHostSaysWhichNamesTheServerRefuses) {
  const ServerCase& c = GetParam();
  // The server's workers read the host as another user when root starts them.
  TempFolder server;
  fs::permissions(server.Path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  const std::string release = server.Path() + "/release";
  const std::string host = server.Path() + "/host";
  const std::string state = server.Path() + "/state";
  fs::create_directories(release + "/数据");
  fs::create_directories(state);
  // Its download is too large for a pack, whose small downloads come in ranges and not deltas.
  const std::string oldDelta = Words(800000, 3);
  std::string newDelta = oldDelta;
  newDelta.replace(100000, 12, "a new record");
  std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", "the new readme\r\n"},
      {"data/large.pak", Pattern(1024 * 1024 + 17, 7)},
      {LEADS_C0_C1, Words(5000, 1)},
      {HIGH_LEADS, "high lead bytes\n"},
      {HIGH_TRAILS, oldDelta},
      {BACKSLASH_TRAIL, "[trail]\nbyte=0x5c\n"},
  };
  for (const auto& [name, content] : files) WriteFile(release + "/" + name, content);

  const KeyPairFiles keyFiles = GenerateKeyPair(server.Path() + "/keys", std::nullopt);
  const SigningKey key = SigningKey::Load(keyFiles.secretPath, std::nullopt);
  BuildOptions build;
  build.releaseDir = release;
  build.hostDir = host;
  build.key = &key;
  build.game = GAME;
  BuildHost(build);
  // The next release changes one file a little: it gets a delta, under a GBK name too.
  WriteFile(release + "/" + HIGH_TRAILS, newDelta);
  fs::last_write_time(release + "/" + HIGH_TRAILS,
                      fs::last_write_time(release + "/readme.txt") + std::chrono::hours(1));
  ASSERT_EQ(BuildHost(build).deltas, 1u);
  files[4].second = newDelta;

  const CertificateAndKey authority = MakeTestAuthority("Web server test authority");
  const CertificateAndKey certificate = MakeServerCertificate(
      authority, {"DNS:localhost", "IP:127.0.0.1"}, std::chrono::hours(-1), std::chrono::hours(24));
  WriteFile(state + "/ca.pem", CertificatePem(authority.certificate.get()));
  WriteFile(state + "/server.pem", CertificatePem(certificate.certificate.get()));
  WriteFile(state + "/server.key", PrivateKeyPem(certificate.key.get()));
  chmod((state + "/server.key").c_str(), 0644);
  const TlsFiles tls{state + "/server.pem", state + "/server.key"};
  uint16_t port = FreePort();
  std::unique_ptr<PrivateServer> running = StartServer(c.server, state, host, tls, port);
  std::string base = "https://localhost:" + std::to_string(port) + "/";

  // What a client that asks for every file by its name gets.
  HostCheckOptions check;
  check.dir = host;
  check.url = base;
  check.caFile = state + "/ca.pem";
  check.key = key.PublicKey();
  check.game = GAME;
  check.now = static_cast<int64_t>(time(nullptr));
  const HostCheckReport report = CheckHost(check);
  // Started again, so that the client's requests have a log of their own (lighttpd writes its
  // log late).
  running->Stop();
  fs::remove(state + "/access.log");
  port = FreePort();
  running = StartServer(c.server, state, host, tls, port);
  base = "https://localhost:" + std::to_string(port) + "/";
  std::vector<std::string> said;
  for (const auto& finding : report.findings) said.push_back(finding.file + ": " + finding.problem);
  if (c.refused.empty()) {
    EXPECT_EQ(said, std::vector<std::string>{}) << running->ErrorLog();
  } else {
    // One line per refused download or delta, and the summary that names them all readably.
    ASSERT_FALSE(said.empty());
    const std::string& summary = said.back();
    EXPECT_NE(summary.find(std::to_string(c.refused.size()) + " name(s) of Chinese (GBK)"),
              std::string::npos)
        << summary;
    for (const std::string& name : c.refused)
      EXPECT_NE(summary.find(name), std::string::npos) << name << " is not said: " << summary;
    EXPECT_EQ(summary.find(BACKSLASH_TRAIL), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"url-normalize\" => \"disable\""), std::string::npos) << summary;
    EXPECT_EQ(said.size(), c.refused.size() + 1) << ::testing::PrintToString(said);
    for (size_t i = 0; i + 1 < said.size(); ++i)
      EXPECT_NE(said[i].find("400 Bad Request"), std::string::npos) << said[i];
  }

  // The installation has the first release's version of the file that changed, and nothing else.
  fs::create_directory("Temp");
  WriteFile(HIGH_TRAILS, oldDelta);
  WriteFile("kelda_login.mpr",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > login-args.tmp\n"
            "mv login-args.tmp login-args\n");
  ASSERT_EQ(chmod("kelda_login.mpr", 0755), 0);

  CPatchContext context;
  std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst", base.c_str());
  std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", base.c_str());
  std::snprintf(context.launchArgument, sizeof context.launchArgument, "%s", ARGUMENT);
  context.options.caFile = state + "/ca.pem";
  context.options.trustedKeys = {key.PublicKey()};
  context.options.gameId = GAME;
  NoOpView view;
  context.progressDialog = &view;
  context.state = STATE_PATCHING;
  RunPatchWorker(context);
  context.CloseManifest();

  // The client asks for objects alone: it installs every name from any of these servers.
  EXPECT_EQ(presenter_.shown, std::vector<std::string>{});
  for (const auto& [name, content] : files) {
    ASSERT_TRUE(FileExists(name)) << name;
    EXPECT_TRUE(ReadFile(name) == content) << name << " differs from the release";
  }
  EXPECT_EQ(context.state, STATE_LAUNCHING);
  EXPECT_EQ(ReadWrittenLines("login-args"), std::string("-") + ARGUMENT + "\n");
  running->Stop();

  const std::vector<std::string> requests = RequestLines(state);
  ASSERT_FALSE(requests.empty()) << running->ErrorLog();
  // The changed file came from its delta, asked for by its content's name; nothing by a name.
  const std::string deltaObject = DeltaObjectOf(host, HIGH_TRAILS);
  size_t deltaRequests = 0;
  for (const std::string& line : requests) {
    if (line.find(".mz ") != std::string::npos || line.find(".zd ") != std::string::npos)
      ADD_FAILURE() << "asked for by name: " << line;
    deltaRequests += line.find(" /" + deltaObject + " ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(deltaRequests, 1u) << deltaObject;
  if (c.server == Server::APACHE) {
    // The manifest and its signature keep their HTTP/1.0 request lines; downloads ahead are the
    // client's own and go as HTTP/2 streams.
    for (const std::string& line : requests) {
      const bool download = line.find(" /objects/") != std::string::npos ||
                            line.find(".mz ") != std::string::npos ||
                            line.find(".zd ") != std::string::npos;
      EXPECT_TRUE(line.starts_with("GET ") &&
                  (line.ends_with(" HTTP/1.0") || (download && line.ends_with(" HTTP/2.0"))))
          << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, WebServerUpdate,
    ::testing::Values(ServerCase{"Apache", Server::APACHE, {}},
                      ServerCase{"LighttpdWithUrlNormalizeDisabled", Server::LIGHTTPD, {}},
                      ServerCase{
                          "LighttpdAsInstalled",
                          Server::LIGHTTPD_NORMALISING,
                          {std::string(LEADS_C0_C1) + ".mz", std::string(HIGH_LEADS) + ".mz",
                           std::string(HIGH_TRAILS) + ".mz", std::string(HIGH_TRAILS) + "."}}),
    RowName<&ServerCase::label>());

}  // namespace
