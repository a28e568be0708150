/*
 * Builds the world an engine test runs in: the folders host/ and Temp/, a server for host/, and a
 * context whose URLs, clock, dialog and message boxes lead to the fixture's own objects. Publish
 * stores a download and queues its entry line in lines_; WriteManifest turns the queued lines into
 * host/Update.lst, so it has to follow the Publish and AddLine calls it should cover. Login tests
 * install a stub program and wait for the file it writes.
 */
#include "tests/patch/engine_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/crypto/sha256.h"
#include "platform/files/file_ops.h"
#include "platform/files/manifest_path.h"
#include "platform/text/gbk.h"

namespace fs = std::filesystem;

void EngineTest::SetUp() {
  WorkingFolderTest::SetUp();
  fs::create_directory("host");
  fs::create_directory("Temp");
  server.ServeFolder("/", Folder() + "/host");
  const std::string base = server.BaseUrl() + "/";
  std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst", base.c_str());
  // The doubled percent sign leaves a literal %s at the end of the stored text, to be filled with
  // an entry's name.
  std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", base.c_str());
  std::snprintf(context.launchArgument, sizeof context.launchArgument, "%s", "10.0.0.7:7000");
  context.options.clock = &clock;
  context.progressDialog = &view;
  context.state = STATE_PATCHING;
  context.options.internetTimeouts.connect = std::chrono::milliseconds(2000);
  context.options.internetTimeouts.stall = std::chrono::milliseconds(2000);
  previousPresenter_ = SetMessagePresenter(&presenter);
}

void EngineTest::TearDown() {
  // The presenter is a member of this fixture; left registered, it would dangle once the test
  // object is gone.
  SetMessagePresenter(previousPresenter_);
  context.CloseManifest();
  WorkingFolderTest::TearDown();
}

FileTime EngineTest::TimeOf(uint32_t stamp) { return DosStampToUtcFileTime(stamp).value(); }

void EngineTest::Publish(const std::string& gbkName, const std::string& content, bool stored,
                         uint32_t stamp) {
  const std::string download = stored ? content : RawDeflate(content);
  // The entry line keeps the name as given, while the served file gets forward slashes:
  // sounds\same.dat is stored as host/sounds/same.dat.mz.
  std::string onDisk = gbkName;
  for (size_t i = 0; i < onDisk.size(); ++i) {
    if (IsGbkLeadByte(static_cast<unsigned char>(onDisk[i]))) {
      ++i;  // its trail byte may be 0x5C and is no separator
    } else if (onDisk[i] == '\\') {
      onDisk[i] = '/';
    }
  }
  // The server maps request paths to file-name bytes, so the download is stored under the
  // GBK bytes of its name.
  if (publishFromMemory) {
    server.Script("/" + onDisk + ".mz", Reply(200, download));
  } else {
    WriteFile("host/" + onDisk + ".mz", download);
  }
  // Hash of the bytes as downloaded, whereas h= covers the content, so the two differ for a
  // compressed entry.
  const std::string object = HexSha256(download);
  if (publishObjects) {
    fs::create_directories("host/objects/" + object.substr(0, 2));
    WriteFile("host/objects/" + object.substr(0, 2) + "/" + object, download);
  }
  // The stamp is printed as a signed number, so dates from 2044 on (1980 + 64 sets the top bit)
  // come out negative.
  lines_.push_back(std::to_string(download.size()) + " " + std::to_string(content.size()) + " " +
                   std::to_string(static_cast<int32_t>(stamp)) + " " + (stored ? "0" : "1") + " " +
                   gbkName + (publishHashes ? " h=" + HexSha256(content) : "") +
                   (publishObjects ? " o=" + object : ""));
}

std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  // A xorshift generator with a fixed seed gives the same bytes on every run. The seed must not be
  // zero, which would yield nothing but zeros.
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

std::string HexSha256(std::string_view bytes) {
  const Sha256Digest digest = Sha256Of(bytes);
  return ToHex(digest.data(), digest.size());
}

std::string EngineTest::Manifest() const { return ReadFile("host/Update.lst"); }

void EngineTest::WriteManifest(int announced) {
  std::ostringstream out;
  out << "test manifest\r\n1 2 3\r\n"
      << (announced < 0 ? static_cast<int>(lines_.size()) : announced) << "\r\n";
  // lines_ is kept, so a later call writes the earlier entries again.
  for (const auto& line : lines_) out << line << "\r\n";
  WriteFile("host/Update.lst", out.str());
}

void EngineTest::InstallLocal(const std::string& path, const std::string& content, uint32_t stamp) {
  WriteFile(path, content);
  // Set after the write, which would itself change the time.
  ASSERT_TRUE(SetFileTimes(path, TimeOf(stamp)));
}

size_t EngineTest::FileRequests() const {
  size_t n = 0;
  for (const auto& request : server.Requests()) {
    if (request.path.size() > 3 && request.path.ends_with(".mz")) ++n;
  }
  return n;
}

std::string LoginStub() {
#ifdef _WIN32
  // A Windows program, whatever its name: the system reads the kind from the file.
  return ReadFile(LOGIN_STUB);
#else
  // The arguments go to a temporary name first; the rename lets a waiting reader see the whole
  // list or no file.
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > login-args.tmp\n"
         "mv login-args.tmp login-args\n";
#endif
}

void EngineTest::InstallLoginStub() {
  WriteFile("kelda_login.mpr", LoginStub());
#ifndef _WIN32
  ASSERT_EQ(chmod("kelda_login.mpr", 0755), 0);
#endif
}

std::vector<std::string> EngineTest::WaitForLoginArgs() {
  // Waits in real time, because the stub is a separate process: at most 500 times 20 ms, about ten
  // seconds.
  for (int i = 0; i < 500 && !FileExists("login-args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> args;
  std::istringstream in(ReadFile("login-args"));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}
