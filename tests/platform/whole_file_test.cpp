/*
 * Exercises replacing a file as a whole and reading one back under a size limit, on real files in
 * a per-test working folder. Each test prepares files, makes one or two calls, then checks the
 * result together with errno, the bytes on disk, the permission bits or the number of names in the
 * folder. State that belongs to the whole process needs care: the umask is put back after each
 * mode test, and the file size limit is set only in a child process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/files/whole_file.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives 0 for a file that cannot be examined, which matches none of the expected modes. The mask
// drops the file type bits and keeps the permissions, so a regular file with 0600 gives 0600.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Only the target itself: a temporary file left beside it would pile up run after run.
size_t FilesInFolder() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(".")) ++count;
  return count;
}

class WholeFileWrite : public WorkingFolderTest {};

TEST_F(WholeFileWrite, ReplacesTheFileWithoutWritingIntoTheOldOne) {
  WriteFile("record", "old text\n");
  // The second name shares the old file's inode. Truncating and rewriting that inode would change
  // the text under both names, while renaming a new file over "record" leaves this one alone.
  ASSERT_EQ(link("record", "reader's link"), 0);

  ASSERT_TRUE(WriteFileReplacing("record", "new text, longer than the old\n"));

  EXPECT_EQ(ReadFile("record"), "new text, longer than the old\n");
  EXPECT_EQ(ReadFile("reader's link"), "old text\n");
  EXPECT_EQ(FilesInFolder(), 2u);
}

// A write that fails half way (files may not grow past 4 bytes here) reports it and leaves the
// old file whole; exits with 0 when all of that holds.
[[noreturn]] void FailAWriteHalfWay() {
  std::signal(SIGXFSZ, SIG_IGN);
  // Written before the limit is set; its 3 bytes would fit under 4 anyway.
  WriteFile("record", "old");
  const rlimit limit{4, 4};
  setrlimit(RLIMIT_FSIZE, &limit);
  const bool written = WriteFileReplacing("record", "a text that cannot be written whole");
  // Saved at once, since the reads that follow may overwrite errno.
  const int error = errno;
  const bool oldKept = ReadFile("record") == "old";
  _exit(!written && error == EFBIG && oldKept && FilesInFolder() == 1 ? 0 : 1);
}

TEST_F(WholeFileWrite, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
  EXPECT_EXIT(FailAWriteHalfWay(), ::testing::ExitedWithCode(0), "");
}

struct ModeCase {
  const char* label;
  mode_t umask;
  unsigned mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

class WholeFileMode : public WorkingFolderTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  void TearDown() override {
    umask(previous_);
    WorkingFolderTest::TearDown();
  }
  // umask() can only be read by setting it, so this initialiser does both when the fixture is
  // built, before the test body sets its own.
  mode_t previous_ = umask(0022);
};

// The mode is exact whatever the umask: a secret key never readable by others, a public file
// readable by all; also when it replaces a file with other permissions.
TEST_P(WholeFileMode, IsExactlyTheOneAskedFor) {
  const ModeCase& c = GetParam();
  // A mode merely passed to open() would be cut by this mask: 0644 under 077 becomes 0600.
  umask(c.umask);
  ASSERT_TRUE(WriteFileReplacing("new", "x", c.mode));
  EXPECT_EQ(ModeOf("new"), c.mode);

  WriteFile("old", "y");
  // chmod ignores the umask, so the old file has 0666, a mode none of the cases asks for.
  ASSERT_EQ(chmod("old", 0666), 0);
  ASSERT_TRUE(WriteFileReplacing("old", "x", c.mode));
  EXPECT_EQ(ModeOf("old"), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeFileMode,
                         ::testing::Values(ModeCase{"SecretUnderAnOpenUmask", 0, 0600},
                                           ModeCase{"PublicUnderAClosedUmask", 077, 0644},
                                           ModeCase{"DefaultUmask", 022, 0600}),
                         RowName<&ModeCase::label>());

TEST_F(WholeFileWrite, KeepingAnExistingFileFailsAndChangesNothing) {
  ASSERT_TRUE(WriteFileReplacing("key", "first", 0600, ExistingFile::KEEP));
  EXPECT_EQ(ReadFile("key"), "first");

  errno = 0;
  EXPECT_FALSE(WriteFileReplacing("key", "second", 0600, ExistingFile::KEEP));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile("key"), "first");
  EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(WholeFileWrite, FailsWhereNoFileCanBeCreated) {
  errno = 0;
  EXPECT_FALSE(WriteFileReplacing("missing folder/record", "x"));
  EXPECT_EQ(errno, ENOENT);
}

struct ReadCase {
  const char* label;
  size_t size;  // of the file; none when SIZE_MAX
  size_t limit;
  int error;  // 0: read whole
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class WholeFileRead : public WorkingFolderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(WholeFileRead, GivesTheWholeFileOrWhyNot) {
  const ReadCase& c = GetParam();
  std::string content;
  // The SIZE_MAX check keeps the "Missing" case from looping almost forever. The letters repeat
  // every 26 bytes and 65536 leaves a remainder of 16, so neighbouring 64 KiB blocks differ and a
  // repeated or swapped one would show.
  for (size_t i = 0; c.size != SIZE_MAX && i < c.size; ++i) {
    content.push_back(static_cast<char>('a' + i % 26));
  }
  if (c.size != SIZE_MAX) WriteFile("file", content);

  // Cleared so that an error left by the setup cannot pass for the reader's.
  errno = 0;
  const std::optional<std::string> text = ReadWholeFile("file", c.limit);
  if (c.error == 0) {
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, content);
  } else {
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(errno, c.error);
  }
}

// Sizes around the limit and around the reader's 64 KiB block.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFileRead,
    ::testing::Values(ReadCase{"Empty", 0, 10, 0}, ReadCase{"JustTheLimit", 10, 10, 0},
                      ReadCase{"OneOverTheLimit", 11, 10, EFBIG},
                      ReadCase{"SeveralBlocks", 200000, 200000, 0},
                      ReadCase{"OverTheLimitInALaterBlock", 200000, 199999, EFBIG},
                      ReadCase{"Missing", SIZE_MAX, 10, ENOENT}),
    RowName<&ReadCase::label>());

TEST_F(WholeFileWrite, AFolderIsNoFileToRead) {
  ASSERT_TRUE(fs::create_directory("folder"));
  errno = 0;
  EXPECT_FALSE(ReadWholeFile("folder", 100).has_value());
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
