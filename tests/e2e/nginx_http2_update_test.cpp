// A whole update over HTTPS from a real nginx on loopback: the client's own downloads ahead
// multiplex on HTTP/2 where nginx speaks it, while the manifest and the worker's own downloads
// keep their HTTP/1.0 request lines; the small files come in ranges of their pack. Skipped where
// nginx is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
#include "tests/support/private_server.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tools/mkpatch/build_host.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::string NginxBinary() {
  const char* chosen = std::getenv("PATCH_NGINX");
  return chosen != nullptr ? chosen : "/usr/sbin/nginx";
}

// nginx in the foreground as a child of this test, so that it goes when the test ends.
class PrivateNginx {
 public:
  PrivateNginx(const std::string& stateDir, const std::string& root,
               const std::string& certificateFile, const std::string& keyFile, bool http2 = true,
               bool ranges = true)
      : stateDir_(stateDir), port_(FreePort()) {
    const std::string conf = stateDir + "/nginx.conf";
    fs::create_directories(stateDir + "/tmp");
    std::ofstream out(conf);
    out << (geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\n"
        << "pid " << stateDir << "/nginx.pid;\nerror_log " << stateDir << "/error.log;\n"
        << "events { worker_connections 256; }\nhttp {\n"
        << "  log_format wire '$connection $status $request';\n"
        << "  access_log " << stateDir << "/access.log wire;\n"
        << "  client_body_temp_path " << stateDir << "/tmp/body;\n"
        << "  proxy_temp_path " << stateDir << "/tmp/proxy;\n"
        << "  fastcgi_temp_path " << stateDir << "/tmp/fastcgi;\n"
        << "  uwsgi_temp_path " << stateDir << "/tmp/uwsgi;\n"
        << "  scgi_temp_path " << stateDir << "/tmp/scgi;\n"
        << "  default_type application/octet-stream;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port_ << (http2 ? " ssl http2;\n" : " ssl;\n")
        << (ranges ? "" : "    max_ranges 0;\n") << "    ssl_certificate " << certificateFile
        << ";\n"
        << "    ssl_certificate_key " << keyFile << ";\n"
        << "    root " << root << ";\n"
        << "    location / { }\n  }\n}\n";
    out.close();
    server_ = std::make_unique<PrivateServer>(
        std::vector<std::string>{NginxBinary(), "-p", stateDir, "-c", conf, "-e",
                                 stateDir + "/error.log"},
        port_, stateDir + "/error.log", SIGQUIT);
  }
  PrivateNginx(const PrivateNginx&) = delete;
  PrivateNginx& operator=(const PrivateNginx&) = delete;

  uint16_t Port() const { return port_; }
  // Every logged request as "CONNECTION STATUS METHOD TARGET PROTOCOL", in order. nginx writes a
  // line when its answer is done, so this is read after the client has finished.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(stateDir_ + "/access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // nginx writes the log lines of every answer before it goes.
  void Stop() { server_->Stop(); }

 private:
  std::string stateDir_;
  uint16_t port_;
  std::unique_ptr<PrivateServer> server_;
};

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

class NginxHttp2Update : public WorkingFolderTest {
 protected:
  void SetUp() override {
    if (!fs::exists(NginxBinary())) GTEST_SKIP() << NginxBinary() << " is not installed";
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

struct ServerCase {
  const char* label;
  bool http2;
  bool ranges;  // false: nginx answers every range with the whole file (max_ranges 0)
};
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.label; }

class NginxUpdate : public NginxHttp2Update, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(NginxUpdate, SmallFilesComeInRangesOfTheirPackAndTheRestStaysHttp10) {
  const ServerCase& c = GetParam();
  TempFolder server;
  const std::string release = server.Path() + "/release";
  const std::string host = server.Path() + "/host";
  const std::string state = server.Path() + "/nginx";
  fs::create_directories(release + "/data");
  fs::create_directories(state);
  // Many small files, so that the downloads ahead take most of them.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "data/f%03d.txt", i);
    files[name] = std::string(1000 + 7 * i, static_cast<char>('a' + i % 26)) + std::to_string(i);
  }
  for (const auto& [name, content] : files) WriteFile(release + "/" + name, content);
  BuildOptions build;
  build.releaseDir = release;
  build.hostDir = host;
  BuildHost(build);

  const CertificateAndKey authority = MakeTestAuthority("nginx test authority");
  const CertificateAndKey certificate = MakeServerCertificate(
      authority, {"DNS:localhost", "IP:127.0.0.1"}, std::chrono::hours(-1), std::chrono::hours(24));
  WriteFile(state + "/ca.pem", CertificatePem(authority.certificate.get()));
  WriteFile(state + "/server.pem", CertificatePem(certificate.certificate.get()));
  WriteFile(state + "/server.key", PrivateKeyPem(certificate.key.get()));
  PrivateNginx nginx(state, host, state + "/server.pem", state + "/server.key", c.http2, c.ranges);

  fs::create_directory("Temp");
  CPatchContext context;
  const std::string base = "https://localhost:" + std::to_string(nginx.Port()) + "/";
  std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst", base.c_str());
  std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", base.c_str());
  context.options.caFile = state + "/ca.pem";
  NoOpView view;
  context.progressDialog = &view;
  context.state = STATE_PATCHING;
  RunPatchWorker(context);
  context.CloseManifest();
  nginx.Stop();

  EXPECT_EQ(presenter_.shown, std::vector<std::string>{});
  for (const auto& [name, content] : files) {
    ASSERT_TRUE(FileExists(name)) << name;
    EXPECT_TRUE(ReadFile(name) == content) << name << " differs from the release";
  }
  // Every HTTP/2 request is a download, and they share one connection; everything else is
  // HTTP/1.0, the manifest first of all.
  const std::vector<std::string> lines = nginx.Lines();
  ASSERT_FALSE(lines.empty());
  std::set<std::string> http2Connections;
  size_t http2 = 0;
  size_t ranges = 0;
  bool manifestSeen = false;
  for (const std::string& line : lines) {
    const std::string connection = line.substr(0, line.find(' '));
    ranges += line.find(" 206 ") != std::string::npos;
    if (line.find(" /Update.lst ") != std::string::npos) {
      manifestSeen = true;
      EXPECT_TRUE(line.ends_with(" HTTP/1.0")) << line;
    } else if (line.ends_with(" HTTP/2.0") || line.ends_with(" HTTP/1.1")) {
      // Downloads ahead only, by their content's name (objects and packs).
      EXPECT_TRUE(line.find(" /objects/") != std::string::npos) << line;
      if (line.ends_with(" HTTP/2.0")) {
        http2Connections.insert(connection);
        ++http2;
      }
    } else {
      EXPECT_TRUE(line.ends_with(" HTTP/1.0")) << line;
    }
  }
  EXPECT_TRUE(manifestSeen);
  EXPECT_EQ(http2 > 0, c.http2);
  EXPECT_LE(http2Connections.size(), 1u);
  if (c.ranges) {
    // The manifest, the worker's first entry, and ranges of the pack for the other 299.
    EXPECT_GE(ranges, 1u);
    EXPECT_LE(lines.size(), 5u);
  } else {
    // A range answered with the whole pack is dropped: every file comes by itself.
    EXPECT_EQ(ranges, 0u);
    EXPECT_GT(lines.size(), files.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NginxUpdate,
                         ::testing::Values(ServerCase{"Http2", true, true},
                                           ServerCase{"Http11", false, true},
                                           ServerCase{"RangesRefused", true, false}),
                         RowName<&ServerCase::label>());

}  // namespace
