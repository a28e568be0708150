// The host folder as a web server sees it while mkpatch puts a new build in place, watched at
// every rename underneath the C library (tests/support/fault_shim.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fault_shim.h"
#include "tests/tools/release_maker.h"
#include "tools/mkpatch/build_host.h"

namespace fs = std::filesystem;

namespace {

class HostSwap : public WorkingFolderTest {
 protected:
  void Build() {
    BuildOptions options;
    options.releaseDir = "release";
    options.hostDir = "host";
    options.buildTime = 1797333322;
    BuildHost(options);
  }
  ScopedChinaTime chinaTime;
  ScopedFaults faults;
};

// A client never finds no host at all: the new build takes the old one's place in one exchange.
TEST_F(HostSwap, ThereIsAHostFolderAtEveryMomentOfARebuild) {
  const int64_t when = ChinaTime(2024, 1, 2, 3, 4, 6);
  WriteFileAt("release/a.txt", "first build", when);
  Build();
  WriteFileAt("release/a.txt", "second build", when + 3600);
  const std::string host = fs::absolute("host").string();
  std::vector<std::string> withoutHost;  // renames after which there was no host folder
  WatchRenames([&](const std::string& from, const std::string& to) {
    std::error_code error;
    if (!fs::is_directory(host, error)) withoutHost.push_back(from + " -> " + to);
  });

  Build();
  DisarmFaults();

  EXPECT_EQ(withoutHost, std::vector<std::string>{});
  EXPECT_NE(ReadFile("host/Update.lst").find(" a.txt"), std::string::npos);
  EXPECT_TRUE(FileExists("host/a.txt.mz"));
}

}  // namespace
