// The disk space a run needs, compared before its first download: with a fake free-space source
// for exact figures, and on a small tmpfs where the test may mount one.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patch/download_names.h"
#include "patch/give_up_boxes.h"
#include "patch/patch_worker.h"
#include "platform/files/free_space.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t BLOCK = 4096;

[[maybe_unused]] std::string Text(unsigned id) {
  char text[256];
  LoadStringText(id, text, sizeof text);
  return text;
}

// The text as the boxes hold it.
std::string Gbk(const char* utf8) { return Utf8ToGbk(utf8).value(); }

std::string Pattern(size_t size, char salt) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(PatternByte(i) ^ salt);
  return bytes;
}

enum class Local { NONE, OLDER, DAMAGED };

struct Listed {
  const char* name;
  uint32_t size;
  Local local;
  uint32_t localSize;
};

struct RoomCase {
  const char* label;
  std::vector<Listed> files;  // published stored, so that each download is as large as its file
  bool repair;                // `--verify`: the manifest is read whole and judged by content
  uint64_t needed;            // by hand, in blocks of BLOCK
  uint64_t available;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.label; }

class RoomCheck : public EngineTest, public ::testing::WithParamInterface<RoomCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    InstallLoginStub();
  }
  void TearDown() override {
    WaitForLoginArgs();
    EngineTest::TearDown();
  }
};

TEST_P(RoomCheck, RefusesTheRunBeforeItsFirstDownloadWhenTheDiskIsShort) {
  const RoomCase& c = GetParam();
  publishHashes = c.repair;
  context.options.verifyContent = c.repair;
  for (const Listed& f : c.files) {
    Publish(f.name, Pattern(f.size, 'n'), true);
    if (f.local == Local::OLDER) InstallLocal(f.name, Pattern(f.localSize, 'o'), DEFAULT_STAMP - 1);
    if (f.local == Local::DAMAGED) InstallLocal(f.name, Pattern(f.localSize, 'd'));
  }
  WriteManifest();
  std::vector<std::string> asked;
  context.options.freeSpace = [&](const std::string& path) -> std::optional<FreeSpace> {
    asked.push_back(path);
    return FreeSpace{c.available, BLOCK};
  };

  RunPatchWorker(context);

  EXPECT_EQ(asked, std::vector<std::string>{"."}) << "asked once, for the game folder";
  const bool refused = c.available < c.needed;
  if (!refused) {
    EXPECT_TRUE(presenter.shown.empty());
    for (const Listed& f : c.files) EXPECT_EQ(ReadFile(f.name), Pattern(f.size, 'n')) << f.name;
    return;
  }
  EXPECT_EQ(FileRequests(), 0u) << "nothing downloaded, not even ahead";
  EXPECT_TRUE(fs::is_empty("Temp"));
  for (const Listed& f : c.files) {
    if (f.local == Local::NONE) {
      EXPECT_FALSE(FileExists(f.name)) << f.name;
    }
  }
  ASSERT_EQ(presenter.shown.size(), 1u) << "the shortage is the one box";
  const RecordingPresenter::Box& box = presenter.shown[0];
  EXPECT_EQ(box.type & BOX_ICON_MASK, BOX_ICON_ERROR);
  EXPECT_NE(box.text.find(FormatByteCount(c.needed) + Gbk("，")), std::string::npos) << box.text;
  EXPECT_NE(box.text.find(FormatByteCount(c.available) + Gbk("。")), std::string::npos) << box.text;
  EXPECT_EQ(context.state.load(), STATE_LAUNCHING) << "ends as a run whose retries ran out";
}

constexpr uint32_t LARGE = static_cast<uint32_t>(SMALL_DOWNLOAD) + 100000;  // 1148576
constexpr uint64_t LARGE_IN_BLOCKS = 1150976;

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomCheck,
    ::testing::Values(
        RoomCase{"NewFileFitsExactly", {{"a.dat", 10000, Local::NONE, 0}}, false, 12288, 12288},
        RoomCase{"NewFileOneByteShort", {{"a.dat", 10000, Local::NONE, 0}}, false, 12288, 12287},
        // 9000 bytes take as many blocks as 5000 do not: the new copy beside the old one.
        RoomCase{"ReplacedFileNeedsRoomForBothCopies",
                 {{"b.dat", 9000, Local::OLDER, 5000}},
                 false,
                 4096 + 8192,
                 12287},
        // The first entry fits alone; the one read ahead of it does not.
        RoomCase{"EntryReadAheadCounts",
                 {{"a.dat", 100, Local::NONE, 0}, {"c.dat", 20000, Local::NONE, 0}},
                 false,
                 4096 + 20480,
                 20480},
        RoomCase{"LargeDownloadAlsoTakesItsCopyInTemp",
                 {{"big.pak", LARGE, Local::NONE, 0}},
                 false,
                 2 * LARGE_IN_BLOCKS,
                 LARGE_IN_BLOCKS + 4096},
        // Any file of the right size may turn out damaged: the largest is counted once more.
        RoomCase{"RepairCountsTheLargestFileTwice",
                 {{"a.dat", 10000, Local::DAMAGED, 10000}, {"c.dat", 20000, Local::DAMAGED, 20000}},
                 true,
                 20480,
                 20479},
        RoomCase{"RepairThatFits", {{"a.dat", 10000, Local::DAMAGED, 10000}}, true, 12288, 12288}),
    RowName<&RoomCase::label>());

#ifndef _WIN32
// A tmpfs of 512 KiB as the game folder: a real file system that is short of space. Linux by
// nature (a mount).
class SmallDisk : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directory("small");
    mountPoint_ = fs::absolute("small").string();
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=512k") != 0) {
      const int error = errno;
      mountPoint_.clear();
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(error)
                   << "); the fake free-space source covers the figures";
    }
    context.options.aheadConnections = 0;
  }
  // After publishing: the update server's files stay outside the small disk.
  void EnterSmallDisk() {
    ASSERT_EQ(chdir(mountPoint_.c_str()), 0);
    fs::create_directory("Temp");
    InstallLoginStub();
  }
  void TearDown() override {
    if (!mountPoint_.empty()) {
      WaitForLoginArgs();
      EXPECT_EQ(chdir(Folder().c_str()), 0);
      EXPECT_EQ(umount2(mountPoint_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
    EngineTest::TearDown();
  }

  std::string mountPoint_;
};

TEST_F(SmallDisk, TheRunIsRefusedBeforeAnythingIsWritten) {
  Publish("data/large.pak", Pattern(600 * 1024, 'n'), true);
  WriteManifest();
  EnterSmallDisk();
  const std::optional<FreeSpace> before = FreeSpaceOf(".");
  ASSERT_TRUE(before.has_value());

  RunPatchWorker(context);

  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_FALSE(FileExists("data"));
  EXPECT_TRUE(fs::is_empty("Temp"));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_NE(presenter.shown[0].text.find(FormatByteCount(600 * 1024) + Gbk("，")),
            std::string::npos)
      << presenter.shown[0].text;
  EXPECT_NE(presenter.shown[0].text.find(FormatByteCount(before->availableBytes)),
            std::string::npos)
      << presenter.shown[0].text;
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
}

// Where the check was passed (a manifest read line by line is known only so far ahead), the disk
// filling up during the write ends the run as a refused write does.
TEST_F(SmallDisk, ADiskThatFillsUpEndsTheRunWithItsCause) {
  Publish("data/large.pak", Pattern(600 * 1024, 'n'), true);
  Publish("later.txt", "later");
  WriteManifest();
  EnterSmallDisk();
  context.options.freeSpace = [](const std::string&) -> std::optional<FreeSpace> {
    return FreeSpace{uint64_t{1} << 30, BLOCK};
  };

  RunPatchWorker(context);

  EXPECT_EQ(server.RequestCount("/data/large.pak.mz"), 1u);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(server.RequestCount("/later.txt.mz"), 0u);
  EXPECT_FALSE(FileExists("data/large.pak"));
  ASSERT_EQ(presenter.shown.size(), 1u);
  const std::string& text = presenter.shown[0].text;
  EXPECT_NE(text.find(mountPoint_ + "/data\n"), std::string::npos) << text;
  EXPECT_NE(text.find(Text(IDS_REFUSAL_NO_SPACE)), std::string::npos) << text;
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
}

#endif  // _WIN32

}  // namespace
