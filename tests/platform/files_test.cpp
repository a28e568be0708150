/*
 * Checks time-stamp conversions, the translation of GBK manifest names into paths, and the file,
 * folder and descriptor helpers against a real file system. The conversions and names are tables:
 * one parameterised test body runs per row, and an empty optional stands for a refusal. The file
 * tests make their own files under relative names in the working folder, then look at them through
 * the helpers and again through plain reads or path checks. Two tests touch state of the whole
 * process, the time zone and the resource limits; the first puts it back afterwards, the second
 * works in forked children.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files/exact_time.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/file_time.h"
#include "platform/files/folder_reader.h"
#include "platform/files/manifest_path.h"
#include "platform/files/open_folder.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

// Packs the year since 1980 into the top seven bits, the month into four and the day into five:
// 2024-07-01 gives 44 << 9 | 7 << 5 | 1 = 0x58E1. Nothing is checked, so the tables can build
// dates that do not exist; month 13 and day 0 still fit their fields and do not spill into a
// neighbour.
constexpr uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored halved, so only even ones survive. Hour 24 and minute 60 still fit their five
// and six bits, which lets the table reach them through this helper.
constexpr uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A FileTime counts steps of 100 ns from 1601, which lies 11644473600 seconds before the Unix
// epoch. Unix second 0 therefore becomes 116444736000000000. The sum is made while still signed,
// so seconds before 1970 work too, back to 1601.
FileTime FromUnix(int64_t seconds) {
  return static_cast<FileTime>(seconds + 11644473600LL) * 10000000ULL;
}

// A row whose fields are refused has valid set to false, and its unixSeconds is then not looked
// at.
struct DosCase {
  const char* label;
  uint16_t date, time;
  bool valid;
  // Needs 64 bits: the last second a stamp can hold, in 2107, is 4354819198, beyond even an
  // unsigned 32-bit number.
  int64_t unixSeconds;  // the calendar time read as UTC
};

// GoogleTest finds this by the type of its argument and prints the label for a failing row;
// without it the raw bytes of the struct would be shown, pointers included.
void PrintTo(const DosCase& c, std::ostream* os) { *os << c.label; }

class DosStamp : public ::testing::TestWithParam<DosCase> {};

// The fields are read as UTC here, so no time zone takes part. The ASSERT ends the test on a
// mismatch, which keeps the dereference below from reaching an empty result.
TEST_P(DosStamp, ConvertsValidFieldsAndRefusesOthers) {
  const auto& c = GetParam();
  auto ft = DosDateTimeToFileTime(c.date, c.time);
  ASSERT_EQ(ft.has_value(), c.valid);
  if (c.valid) {
    EXPECT_EQ(*ft, FromUnix(c.unixSeconds));
  }
}

// The year 2000 is a leap year because 400 divides it and 2100 is not, so 29 February is accepted
// in the one and refused in the other. Second60 passes the raw value 30: its low five bits mean 30
// steps of two seconds, that is 60, with hour and minute 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosStamp,
    ::testing::Values(
        DosCase{"Epoch", DosDate(1980, 1, 1), DosTime(0, 0, 0), true, 315532800},
        DosCase{"LeapDay2024", DosDate(2024, 2, 29), DosTime(12, 30, 10), true, 1709209810},
        DosCase{"LastSecondOf2023", DosDate(2023, 12, 31), DosTime(23, 59, 58), true, 1704067198},
        DosCase{"LeapDay2000", DosDate(2000, 2, 29), DosTime(0, 0, 0), true, 951782400},
        DosCase{"LastSecondOf2107", DosDate(2107, 12, 31), DosTime(23, 59, 58), true, 4354819198},
        DosCase{"NoLeapDayIn2023", DosDate(2023, 2, 29), DosTime(0, 0, 0), false, 0},
        DosCase{"NoLeapDayInTheCentury2100", DosDate(2100, 2, 29), DosTime(0, 0, 0), false, 0},
        DosCase{"Month0", DosDate(2024, 0, 1), DosTime(0, 0, 0), false, 0},
        DosCase{"Month13", DosDate(2024, 13, 1), DosTime(0, 0, 0), false, 0},
        DosCase{"April31", DosDate(2024, 4, 31), DosTime(0, 0, 0), false, 0},
        DosCase{"Day0", DosDate(2024, 4, 0), DosTime(0, 0, 0), false, 0},
        DosCase{"Hour24", DosDate(2024, 4, 1), DosTime(24, 0, 0), false, 0},
        DosCase{"Minute60", DosDate(2024, 4, 1), DosTime(0, 60, 0), false, 0},
        DosCase{"Second60", DosDate(2024, 4, 1), 30, false, 0}),
    RowName<&DosCase::label>());

// Lets a test change TZ and gives the variable back afterwards, or removes it if it was not set
// before. TearDown also runs when an ASSERT has ended the test early, so tests that follow in the
// same process do not inherit the zone.
class WithTimeZone : public ::testing::Test {
 protected:
  void Use(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library keeps the zone it has parsed; tzset makes it read the changed variable again.
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  // A copy of the text, since the pointer from getenv may no longer hold once setenv changes the
  // variable. Empty means that TZ was unset, which differs from set to nothing.
  std::optional<std::string> saved_;
};

// One stamp is converted under two zones. In a POSIX TZ string the sign counts westwards, so CST-8
// lies eight hours ahead of UTC: 08:00 there is 00:00 UTC, 28800 seconds less than the same stamp
// read as UTC. The way back must give the same stamp again.
TEST_F(WithTimeZone, LocalStampsUseTheCurrentOffsetFromUtc) {
  // The date takes the high 16 bits and the time the low 16, here 0x58E14000.
  const uint32_t stamp = (static_cast<uint32_t>(DosDate(2024, 7, 1)) << 16) | DosTime(8, 0, 0);
  Use("UTC0");
  EXPECT_EQ(DosStampToUtcFileTime(stamp).value(), FromUnix(1719820800));
  Use("CST-8");  // eight hours east of UTC all year
  EXPECT_EQ(DosStampToUtcFileTime(stamp).value(), FromUnix(1719820800 - 8 * 3600));
  EXPECT_EQ(UtcFileTimeToDosStamp(FromUnix(1719820800 - 8 * 3600)).value(), stamp);
  // Odd seconds round down to the two-second step.
  EXPECT_EQ(UtcFileTimeToDosStamp(FromUnix(1719820800 - 8 * 3600 + 1)).value(), stamp);
  EXPECT_FALSE(DosStampToUtcFileTime(0));  // month 0
}

// The nanoseconds are a multiple of 100 on purpose: a FileTime has no finer step, so 123456789
// could not come back unchanged.
TEST(FileTimeConversion, ExactTimeRoundTripsAt100Nanoseconds) {
  const ExactTime time{1700000000, 123456700};
  EXPECT_EQ(FileTimeToExactTime(ExactTimeToFileTime(time)).nanoseconds, time.nanoseconds);
  EXPECT_EQ(FileTimeToExactTime(ExactTimeToFileTime(time)).seconds, time.seconds);
}

// The name holds the raw bytes of the manifest, in GBK, while the path is UTF-8. A path of nullopt
// means that the name must be refused.
struct NameCase {
  const char* label;
  std::string name;
  std::optional<std::string> path;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ManifestName : public ::testing::TestWithParam<NameCase> {};

// Compares two optionals, so one line covers both outcomes: equal paths, or both empty.
TEST_P(ManifestName, BecomesARelativePathOrIsRefused) {
  EXPECT_EQ(ManifestNameToPath(GetParam().name), GetParam().path);
}

// The 0x815C literal is split in two because a hex escape takes in every hex digit that follows,
// and the b of b.txt is one. That row matters because 0x5C is also the ASCII backslash: splitting
// the name by bytes before decoding it would cut the character in half. Parent parts are refused
// even where they would stay inside, as in a/.., while a name that merely starts with two dots is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestName,
    ::testing::Values(NameCase{"Plain", "patch.exx", "patch.exx"},
                      NameCase{"BackslashesBecomeSlashes", "data\\map\\a.pak", "data/map/a.pak"},
                      NameCase{"EmptyAndDotPartsDropped", "data//map/./a.pak", "data/map/a.pak"},
                      NameCase{"GbkBecomesUtf8", "\xD6\xD0\\\xCE\xC4.txt", "中/文.txt"},
                      // 0x81 0x5C is one character, not a folder separator.
                      NameCase{"Gbk_0x815C_KeepsTrailByte",
                               "a\x81\x5C"
                               "b.txt",
                               "a乗b.txt"},
                      NameCase{"LeadingDots", "..hidden", "..hidden"},
                      NameCase{"Empty", "", std::nullopt},
                      NameCase{"AbsolutePath", "/etc/passwd", std::nullopt},
                      NameCase{"BackslashRoot", "\\Windows\\x", std::nullopt},
                      NameCase{"DriveAndRoot", "C:\\x", std::nullopt},
                      NameCase{"DriveRelative", "c:x", std::nullopt},
                      NameCase{"LeadingParent", "../x", std::nullopt},
                      NameCase{"ParentBeyondTheTop", "a/../../x", std::nullopt},
                      NameCase{"ParentBetweenBackslashes", "a\\..\\x", std::nullopt},
                      NameCase{"TrailingParent", "a/..", std::nullopt},
                      NameCase{"TrailingSlash", "data/", std::nullopt},
                      NameCase{"OnlyDotSlash", "./", std::nullopt},
                      NameCase{"HalfACharacter", "a\xD6", std::nullopt},
                      NameCase{"NotGbk", "\xFF\xFF", std::nullopt},
                      // Names a Windows folder cannot hold are refused on every system.
                      NameCase{"DeviceName", "con", std::nullopt},
                      NameCase{"DeviceNameWithExtension", "data/Nul.txt", std::nullopt},
                      NameCase{"DeviceNameAsFolder", "AUX/a.txt", std::nullopt},
                      NameCase{"DeviceNameBeforeSpaces", "prn  .log", std::nullopt},
                      NameCase{"NumberedPort", "lpt9", std::nullopt},
                      NameCase{"NumberedSerialPortWithExtension", "a\\COM1.dat", std::nullopt},
                      NameCase{"PortWithoutItsNumberIsAName", "COM.dat", "COM.dat"},
                      NameCase{"PortNumberZeroIsAName", "com0", "com0"},
                      NameCase{"DeviceNameInsideAWord", "console.txt", "console.txt"},
                      NameCase{"EndingDot", "a.", std::nullopt},
                      NameCase{"FolderEndingInASpace", "data /a.txt", std::nullopt},
                      NameCase{"Stream", "a.txt:hidden", std::nullopt},
                      NameCase{"Wildcard", "a*.txt", std::nullopt},
                      NameCase{"StreamAfterAChineseCharacter", "\xD6\xD0:", std::nullopt},
                      NameCase{"GbkEndingInTrailByte", "\xD6\xD0", "中"}),
    RowName<&NameCase::label>());

class FileOps : public WorkingFolderTest {};

// The 1234567 extra steps are 0.1234567 s, so a time cut to whole seconds on its way to the disk
// or back would fail the comparison.
TEST_F(FileOps, ReadsAndSetsLengthAndTimes) {
  WriteFile("f.bin", std::string(70000, 'x'));
  const FileTime ft = FromUnix(1600000000) + 1234567;
  ASSERT_TRUE(SetFileTimes("f.bin", ft));
  auto info = GetFileInfo("f.bin");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 70000u);
  EXPECT_EQ(info->lastWrite, ft);
  EXPECT_FALSE(info->isDirectory);
  EXPECT_FALSE(GetFileInfo("missing"));
}

// CreateFolder reports failure for a folder that is already there, while CreateFolders passes over
// the existing a and the empty part between the two slashes and makes only what is lacking.
TEST_F(FileOps, CreatesFoldersOneLevelAtATime) {
  ASSERT_TRUE(CreateFolder("a"));
  EXPECT_FALSE(CreateFolder("a"));
  ASSERT_TRUE(CreateFolders("a/b//c"));
  EXPECT_TRUE(GetFileInfo("a/b/c")->isDirectory);
  WriteFile("file", "x");
  EXPECT_FALSE(CreateFolders("file/sub"));  // a file in the way is accepted, its child fails
}

// A link to a file is reported as PLAIN when followed and as LINK when not. A dangling link has a
// status only when not followed, because following it ends at a name that does not exist.
TEST_F(FileOps, StatusTellsKindsLinksAndTimesToTheNanosecond) {
  WriteFile("plain", "12345");
  // Set explicitly because the mode of a new file depends on the umask. The permissions compared
  // below are the bare 0640, without the bits for the file type.
  ASSERT_EQ(chmod("plain", 0640), 0);
  // The first entry is the access time and the second the modification time; both are set alike.
  const timespec times[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, "plain", times, 0), 0);
  ASSERT_TRUE(CreateFolder("folder"));
  ASSERT_EQ(symlink("plain", "link"), 0);
  ASSERT_EQ(symlink("missing", "dangling"), 0);
  struct {
    const char* path;
    Links links;
    std::optional<FileKind> kind;
  } rows[] = {
      {"plain", Links::FOLLOW, FileKind::PLAIN},
      {"folder", Links::FOLLOW, FileKind::FOLDER},
      {"link", Links::FOLLOW, FileKind::PLAIN},
      {"link", Links::DO_NOT_FOLLOW, FileKind::LINK},
      {"dangling", Links::FOLLOW, std::nullopt},
      {"dangling", Links::DO_NOT_FOLLOW, FileKind::LINK},
      {"missing", Links::DO_NOT_FOLLOW, std::nullopt},
  };
  for (const auto& row : rows) {
    const std::optional<FileStatus> status = StatusOf(row.path, row.links);
    // Must be an ASSERT: row.kind is dereferenced below whenever there is a status, and for the
    // dangling and missing rows it is empty.
    ASSERT_EQ(status.has_value(), row.kind.has_value()) << row.path;
    if (status) {
      EXPECT_EQ(status->kind, *row.kind) << row.path;
    }
  }
  const std::optional<FileStatus> plain = StatusOf("plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size, 5u);
  EXPECT_EQ(plain->permissions, 0640u);
  EXPECT_EQ(plain->lastWrite, (ExactTime{1600000000, 123456789}));
  FileDescriptor open(OpenFile("plain", OpenMode::READ));
  ASSERT_TRUE(open.Valid());
  // The status taken through an open descriptor must agree with the one taken by path.
  EXPECT_EQ(StatusOf(open.Get())->lastWrite, plain->lastWrite);
}

// Everything after Open names entries relative to the folder: the reader is given "b", not
// "dir/b". The removal is then confirmed by the full path.
TEST_F(FileOps, AFolderReaderListsRemovesAndOpensByName) {
  ASSERT_TRUE(CreateFolder("dir"));
  WriteFile("dir/a", "first");
  WriteFile("dir/b", "second");
  FolderReader reader;
  ASSERT_TRUE(reader.Open("dir"));
  // A folder gives its entries in no fixed order, so they are compared as a set.
  std::set<std::string> names;
  // Next returns false when it has no further name; asking Failed afterwards tells a finished
  // listing from one broken off.
  for (std::string name; reader.Next(name);) names.insert(name);
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));  // without "." and ".."
  EXPECT_EQ(reader.StatusOf("b", Links::DO_NOT_FOLLOW)->size, 6u);
  FileDescriptor a(reader.OpenForReading("a"));
  // Zeroed so that the five bytes read are followed by a terminator, which EXPECT_STREQ needs. The
  // block is larger than the file, so the read must return 5 and not 8.
  char text[8] = {};
  EXPECT_EQ(ReadBlock(a.Get(), text, sizeof text), 5);
  EXPECT_STREQ(text, "first");
  EXPECT_TRUE(reader.Remove("b"));
  EXPECT_FALSE(PathExists("dir/b"));
  EXPECT_FALSE(FolderReader().Open("missing"));
}

// Opening without links refuses a link anywhere in the path; opening new refuses whatever has
// the name, a link that dangles included; a folder reader told not to follow refuses a folder
// that is a link, also when the path ends in "/".
TEST_F(FileOps, OpeningWithoutLinksRefusesALinkAnywhereInThePath) {
  ASSERT_TRUE(CreateFolder("real"));
  WriteFile("real/file", "bytes");
  ASSERT_EQ(symlink("real", "folder-link"), 0);
  // A link's target is resolved from the folder that holds the link, so "file" here means
  // real/file.
  ASSERT_EQ(symlink("file", "real/file-link"), 0);
  ASSERT_EQ(symlink("nowhere", "real/dangling"), 0);
  // The rows cover a link as the last part of the path and as a folder on the way to it. WRITE_NEW
  // also fails on a plain file that exists, the last row.
  struct Row {
    const char* path;
    OpenMode mode;
    bool opens;
  } rows[] = {{"real/file", OpenMode::READ_NO_LINK, true},
              {"real/file", OpenMode::WRITE_NO_LINK, true},
              {"real/new", OpenMode::WRITE_NEW, true},
              {"real/file-link", OpenMode::WRITE_NO_LINK, false},
              {"folder-link/file", OpenMode::READ_NO_LINK, false},
              {"folder-link/other", OpenMode::WRITE_NEW, false},
              {"real/dangling", OpenMode::WRITE_NEW, false},
              {"real/file", OpenMode::WRITE_NEW, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    FileDescriptor file(OpenFileWithoutLinks(row.path, row.mode));
    EXPECT_EQ(file.Valid(), row.opens);
  }
  // folder-link/other would have made its file here, inside the folder the link points to.
  EXPECT_FALSE(PathExists("real/other"));
  EXPECT_FALSE(PathExists("nowhere"));
  // Also shows that opening for writing did not empty the file.
  EXPECT_EQ(ReadFile("real/file"), "bytes");

  // The slash makes a difference to the system: with one at the end, a lookup goes through the
  // link to the folder behind it, even where the last part was not to be followed. Both spellings
  // must be refused.
  for (const char* path : {"folder-link", "folder-link/"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(FolderReader().Open(path));
    EXPECT_FALSE(FolderReader().Open(path, Links::DO_NOT_FOLLOW));
  }
  EXPECT_TRUE(FolderReader().Open("real/", Links::DO_NOT_FOLLOW));
}

// After the exchange each name leads to the other folder's content, and neither name was gone in
// the end state. RenameNoReplace must then fail, since old exists, and leave new where it was.
TEST_F(FileOps, AnOpenFolderSwapsTwoEntriesAndHoldsItsLock) {
  ASSERT_TRUE(CreateFolder("old") && CreateFolder("new"));
  WriteFile("old/x", "old");
  WriteFile("new/x", "new");
  OpenFolder here;
  ASSERT_TRUE(here.Open("."));
  ASSERT_TRUE(here.Exchange("new", "old"));
  EXPECT_EQ(ReadFile("old/x"), "new");
  EXPECT_EQ(ReadFile("new/x"), "old");
  EXPECT_FALSE(here.RenameNoReplace("new", "old"));
  EXPECT_TRUE(PathExists("new/x"));

  ASSERT_EQ(here.TryLock(), OpenFolder::TryLockResult::LOCKED);
  // A second open of the same folder in the same process is already refused the lock, so the lock
  // belongs to the open folder and not to the process. Closing the first one frees it, with no
  // separate unlock.
  OpenFolder other;
  ASSERT_TRUE(other.Open("."));
  EXPECT_EQ(other.TryLock(), OpenFolder::TryLockResult::HELD_ELSEWHERE);
  here.Close();
  EXPECT_EQ(other.TryLock(), OpenFolder::TryLockResult::LOCKED);
}

// A descriptor handed over is closed, by a thread of its own or, when the process can start no
// more threads, right away: never a crash in the middle of an update.
TEST(CloseInBackground, ClosesWithOrWithoutAThread) {
  for (const bool threadsLeft : {true, false}) {
    SCOPED_TRACE(threadsLeft ? "threads left" : "no thread to be had");
    // Each case runs in a child of its own, because the limit on address space cannot be confined
    // to one test and a crash must not end the test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // As in the client, an exception that escapes ends the process.
    auto inChild = [threadsLeft]() noexcept {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) _exit(10);
      if (!threadsLeft) {
        // Room for small allocations, none for a thread's stack.
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(11);
        std::fclose(statm);
        // The first number in statm is the size of the address space in pages. The limit leaves 1
        // MiB above it, less than the stack a thread usually asks for.
        const rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        const rlimit limit{size + (rlim_t{1} << 20), size + (rlim_t{1} << 20)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(12);
        // Proves first that a thread really cannot be started; otherwise the case would pass
        // without having tested anything.
        try {
          std::thread([] {}).join();
          _exit(13);  // the limit did not keep threads from starting
        } catch (const std::system_error&) {
        }
      }
      CloseInBackground(FileHandle::FromNative(fd));
      // The close may happen on another thread, so the child looks once a millisecond, up to 5000
      // times, before giving up.
      for (int i = 0; i < 5000 && fcntl(fd, F_GETFD) != -1; ++i) usleep(1000);
      _exit(fcntl(fd, F_GETFD) == -1 && errno == EBADF ? 0 : 1);
    };
    // Does not return: the lambda ends in _exit on each path, so the child neither runs on into
    // the remaining tests nor flushes output buffers copied from the parent.
    if (child == 0) inChild();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this comes before the code is read;
    // std::terminate, for one, ends it by SIGABRT.
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
