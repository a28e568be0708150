// A whole signed update over HTTPS from a real Apache on loopback: the update host is built by
// the publisher's tool, Apache runs with a configuration of its own (never the system's), and the
// real core installs from it. Skipped where apache2 is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "patch/patch_worker.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "tests/support/headless_engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/signing_key.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Used both for the LoadModule lines and for the check in SetUp. PATCH_APACHE changes the binary
// alone, so a binary chosen that way must still work with the modules in this folder.
constexpr const char* APACHE_MODULES = "/usr/lib/apache2/modules";
constexpr const char* ARGUMENT = "10.0.0.7:7000";

// The result has to be a path, not a bare command name: SetUp tests it with fs::exists, and execv
// does not search PATH.
std::string ApacheBinary() {
  const char* chosen = std::getenv("PATCH_APACHE");
  return chosen != nullptr ? chosen : "/usr/sbin/apache2";
}

// Apache in the foreground as a child of this test, so that it goes when the test ends,
// however it ends: the destructor stops it, and the kernel stops it when the test process dies.
class PrivateApache {
 public:
  // Serves `documentRoot` over TLS with the certificate and key files given, everything else
  // of it kept in `stateDir`.
  PrivateApache(const std::string& stateDir, const std::string& documentRoot,
                const std::string& certificateFile, const std::string& keyFile)
      : stateDir_(stateDir), port_(FreePort()) {
    const std::string conf = stateDir + "/httpd.conf";
    std::ofstream out(conf);
    const std::string modules = APACHE_MODULES;
    out << "ServerRoot " << stateDir << "\n"
        << "DefaultRuntimeDir " << stateDir << "\n"
        << "PidFile " << stateDir << "/httpd.pid\n"
        << "ErrorLog " << stateDir << "/error.log\n"
        << "Listen 127.0.0.1:" << port_ << "\n"
        << "ServerName localhost\n"
        << "LoadModule mpm_event_module " << modules << "/mod_mpm_event.so\n"
        << "LoadModule authz_core_module " << modules << "/mod_authz_core.so\n"
        << "LoadModule mime_module " << modules << "/mod_mime.so\n"
        << "LoadModule socache_shmcb_module " << modules << "/mod_socache_shmcb.so\n"
        << "LoadModule ssl_module " << modules << "/mod_ssl.so\n"
        << "LoadModule http2_module " << modules
        << "/mod_http2.so\n"
        // Root may start Apache, but its workers must run as someone else.
        << (geteuid() == 0 ? "User www-data\nGroup www-data\n" : "") << "TypesConfig /dev/null\n"
        << "Protocols h2 http/1.1\n"
        << "SSLSessionCache shmcb:" << stateDir << "/ssl_cache(65536)\n"
        << "LogFormat \"%r\" requestline\n"
        << "CustomLog " << stateDir << "/access.log requestline\n"
        << "DocumentRoot " << documentRoot << "\n"
        << "<Directory />\n  Require all granted\n</Directory>\n"
        << "<VirtualHost 127.0.0.1:" << port_ << ">\n"
        << "  SSLEngine on\n"
        << "  SSLCertificateFile " << certificateFile << "\n"
        << "  SSLCertificateKeyFile " << keyFile << "\n"
        << "</VirtualHost>\n";
    // Closed here because `out` lives until the constructor ends, and Apache would otherwise read
    // a configuration still partly in this process's buffer.
    out.close();

    const std::string binary = ApacheBinary();
    std::vector<std::string> args = {binary, "-f", conf, "-D", "FOREGROUND"};
    // These point into the strings of `args`, which must stay unchanged until execv. Everything is
    // built before the fork, so the child has only a few system calls to make.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Taken before the fork, so the child can tell whether its parent is still the one that made
    // it.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The signal covers a parent that dies after this call, the getppid check one that died
      // before it. The kernel ties the signal to the thread that forked, so construct this object
      // on a thread that outlives it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves the exit handlers and buffered output copied
      // from the test process alone; the parent notices the exit in its wait loop.
      _exit(127);
    }
    // Up to 200 tries with 50 ms between them, about 10 seconds, ending early once the port
    // accepts or the child exits.
    for (int i = 0; i < 200 && !AcceptsOnLoopback(port_); ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has already collected the child, so its number may be reused and must not be
        // signalled again.
        pid_ = -1;
        throw std::runtime_error("apache2 did not start:\n" + ErrorLog());
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (!AcceptsOnLoopback(port_)) {
      // A constructor that throws gets no destructor call, so the child has to be stopped here.
      Stop();
      throw std::runtime_error("apache2 does not accept connections:\n" + ErrorLog());
    }
  }
  ~PrivateApache() { Stop(); }
  PrivateApache(const PrivateApache&) = delete;
  PrivateApache& operator=(const PrivateApache&) = delete;

  uint16_t Port() const { return port_; }
  std::string ErrorLog() const { return ReadFile(stateDir_ + "/error.log"); }
  // The request line of every request, in order.
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(stateDir_ + "/access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop. It also keeps
    // -1 away from kill, which would take it as every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child still runs, so this allows about 10 seconds for an orderly
    // end.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    // If the loop already collected the child, waitpid now gives -1, not 0, so SIGKILL goes only
    // to a child that is still running.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  std::string stateDir_;
  uint16_t port_;
  // Above 0 only while there is a child not yet waited for.
  pid_t pid_ = -1;
};

// Takes the place of message boxes during the run: it answers OK at once and keeps the text. The
// test expects `shown` to stay empty, so any message fails it and appears in the output.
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

// Repeatable bytes from a linear congruential generator that wraps at 32 bits. The low bits of
// such a generator repeat quickly, so higher ones are used: seed 7 becomes 3429651764, shifted
// right by 23 that is 408, and its low byte 0x98 is the first byte.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 23);
  }
  return bytes;
}

class ApacheUpdate : public WorkingFolderTest {
 protected:
  void SetUp() override {
    if (!fs::exists(ApacheBinary()) || !fs::exists(std::string(APACHE_MODULES) + "/mod_ssl.so")) {
      GTEST_SKIP() << ApacheBinary() << " with mod_ssl is not installed";
    }
    WorkingFolderTest::SetUp();
    previousPresenter_ = SetMessagePresenter(&presenter_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a skip in SetUp. By then neither the base SetUp nor the
    // presenter swap has happened, so there is nothing to undo.
    if (IsSkipped()) return;
    // The presenter in use is a member of this fixture, so the earlier one must be back before the
    // fixture is destroyed.
    SetMessagePresenter(previousPresenter_);
    WorkingFolderTest::TearDown();
  }

  CollectingPresenter presenter_;
  MessagePresenter* previousPresenter_ = nullptr;
};

TEST_F(ApacheUpdate, ASignedReleaseIsInstalledOverHttpsWithHttp10ListsAndHttp2Downloads) {
  // Apache's workers read the host as another user when root starts it.
  TempFolder server;
  fs::permissions(server.Path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  const std::string release = server.Path() + "/release";
  const std::string host = server.Path() + "/host";
  const std::string state = server.Path() + "/apache";
  fs::create_directories(release + "/data/maps");
  fs::create_directories(state);
  // One file replaces an older copy, the other two are new to the installation. The test makes no
  // "data" folder there, so the update has to create the nested folders itself.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", "the new readme\r\n"},
      {"data/large.pak", Pattern(3 * 1024 * 1024 + 17, 7)},
      {"data/maps/town.map", std::string(100000, 'm')},
  };
  for (const auto& [name, content] : files) WriteFile(release + "/" + name, content);

  // The keys lie beside the host folder, not in it, so Apache does not serve them.
  const KeyPairFiles keyFiles = GenerateKeyPair(server.Path() + "/keys", std::nullopt);
  const SigningKey key = SigningKey::Load(keyFiles.secretPath, std::nullopt);
  BuildOptions build;
  build.releaseDir = release;
  build.hostDir = host;
  build.key = &key;
  build.game = "apache-game";
  BuildHost(build);

  const CertificateAndKey authority = MakeTestAuthority("Apache test authority");
  const CertificateAndKey certificate = MakeServerCertificate(
      authority, {"DNS:localhost", "IP:127.0.0.1"}, std::chrono::hours(-1), std::chrono::hours(24));
  WriteFile(state + "/ca.pem", CertificatePem(authority.certificate.get()));
  WriteFile(state + "/server.pem", CertificatePem(certificate.certificate.get()));
  WriteFile(state + "/server.key", PrivateKeyPem(certificate.key.get()));
  // Started after the host is built and the certificate files are written. Being declared after
  // `server`, it is destroyed first, so Apache stops before its folder's owner goes.
  PrivateApache apache(state, host, state + "/server.pem", state + "/server.key");

  fs::create_directory("Temp");
  WriteFile("readme.txt", "the old readme\r\n");
  // This script records its arguments one a line and renames the finished file, so "login-args"
  // never appears half written.
  WriteFile("kelda_login.mpr",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > login-args.tmp\n"
            "mv login-args.tmp login-args\n");
  ASSERT_EQ(chmod("kelda_login.mpr", 0755), 0);

  CPatchContext context;
  const std::string base = "https://localhost:" + std::to_string(apache.Port()) + "/";
  std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst", base.c_str());
  std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", base.c_str());
  std::snprintf(context.launchArgument, sizeof context.launchArgument, "%s", ARGUMENT);
  context.options.caFile = state + "/ca.pem";
  // The public half of the key that signed the host; the game id below likewise repeats the one
  // given to the build.
  context.options.trustedKeys = {key.PublicKey()};
  context.options.gameId = "apache-game";
  NoOpView view;
  context.progressDialog = &view;
  context.state = STATE_PATCHING;
  RunPatchWorker(context);
  context.CloseManifest();

  EXPECT_EQ(presenter_.shown, std::vector<std::string>{});
  for (const auto& [name, content] : files) {
    ASSERT_TRUE(FileExists(name)) << name;
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not megabytes of content.
    EXPECT_TRUE(ReadFile(name) == content) << name << " differs from the release";
  }
  EXPECT_EQ(context.state, STATE_LAUNCHING);
  EXPECT_EQ(ReadWrittenLines("login-args"), std::string("-") + ARGUMENT + "\n");
  const std::vector<std::string> requests = apache.RequestLines();
  // Without this an empty log would pass, since the loop below would check nothing.
  ASSERT_FALSE(requests.empty()) << apache.ErrorLog();
  // The manifest and its signature keep their HTTP/1.0 request lines; downloads ahead are the
  // client's own and go as HTTP/2 streams.
  for (const std::string& line : requests) {
    // A download goes by its content's name where the manifest gives one, else by the file's.
    const bool download =
        line.find(".mz ") != std::string::npos || line.find(" /objects/") != std::string::npos;
    // "GET /Update.lst HTTP/1.0" passes and the same line with HTTP/2.0 fails; a path under
    // /objects/ may have either ending. HTTP/1.1 fails for both.
    EXPECT_TRUE(line.starts_with("GET ") &&
                (line.ends_with(" HTTP/1.0") || (download && line.ends_with(" HTTP/2.0"))))
        << line;
  }
}

}  // namespace
