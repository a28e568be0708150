#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "app/patch_context.h"
#include "platform/crypto/sha256.h"
#include "platform/files/exact_time.h"
#include "platform/files/file_ops.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// FileTime counts 100 ns ticks from 1601: 11644473600 seconds lie between 1601 and 1970, and each
// second holds 10000000 ticks. The value is a whole second, so subtracting 10000000 gives a time
// exactly one second earlier.
constexpr FileTime ENTRY_TIME = (1700000000ULL + 11644473600ULL) * 10000000ULL;
const char* TEMP = "Temp/download";

// Repetitive bytes that compress well, yet differ from one 4096-byte block to the next, so swapped
// or repeated blocks show up. Index 0 gives 'g'; index 4096 picks the 'a' at position 6 and adds
// 1, giving 'b'.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>("game data "[i % 10] + (i / 4096) % 7);
  return s;
}

// Bytes that deflate can hardly shrink. The generator's sequence is fixed by the C++ standard, so
// the same seed gives the same content on each run, and different seeds give files that can be
// told apart.
std::string Noise(size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A raw deflate stream of `bytes`, sync-flushed but never finished: it inflates to every byte
// and has no final block, as a download cut just after a flush would look.
std::string SyncFlushedWithoutEnd(const std::string& bytes) {
  z_stream s{};
  // Negative window bits select raw deflate, with no zlib header or checksum trailer around the
  // data.
  if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The 64 extra bytes leave room for the empty stored block a sync flush appends, so a single
  // deflate call can write everything.
  std::string out(deflateBound(&s, bytes.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_SYNC_FLUSH);
  out.resize(out.size() - s.avail_out);
  // Frees the stream's memory without finishing it. zlib reports an error for a stream dropped
  // this early, which is expected here and therefore not checked.
  deflateEnd(&s);
  return out;
}

class InstallFileTest : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    fs::create_directory("Temp");
  }
  int Install(const std::string& download, const char* name, int compression, size_t fileSize) {
    WriteFile(TEMP, download);
    std::strncpy(nameBuffer, name, sizeof nameBuffer - 1);
    return context.InstallFile(TEMP, nameBuffer, ENTRY_TIME, compression,
                               static_cast<uint32_t>(fileSize));
  }
  size_t EntriesIn(const std::string& folder) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  CPatchContext context;
  char nameBuffer[260] = {};
};

// One install that must succeed: name is what the caller passes, with its own separators and
// encoding, and path is where the file must then be found.
struct GoodCase {
  const char* label;
  const char* name;
  const char* path;
  std::string content;
  bool compressed;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.label; }

class InstallGood : public InstallFileTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(InstallGood, WritesTheFileWithItsTimeAndRemovesTheDownload) {
  const auto& c = GetParam();
  const std::string download = c.compressed ? RawDeflate(c.content) : c.content;
  ASSERT_EQ(Install(download, c.name, c.compressed ? 8 : 0, c.content.size()), 1);
  // Times first: reading the file moves its access time.
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::wstring wide = fs::path(std::u8string(c.path, c.path + std::strlen(c.path))).wstring();
  ASSERT_TRUE(GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data));
  const auto ticks = [](FILETIME time) {
    return static_cast<FileTime>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  };
  EXPECT_EQ(ticks(data.ftLastWriteTime), ENTRY_TIME);
  EXPECT_EQ(ticks(data.ftLastAccessTime), ENTRY_TIME);
#else
  struct stat st {};
  ASSERT_EQ(stat(c.path, &st), 0);
  EXPECT_EQ(ExactTimeToFileTime({st.st_mtim.tv_sec, st.st_mtim.tv_nsec}), ENTRY_TIME);
  EXPECT_EQ(ExactTimeToFileTime({st.st_atim.tv_sec, st.st_atim.tv_nsec}), ENTRY_TIME);
#endif
  EXPECT_EQ(ReadFile(c.path), c.content);
  EXPECT_FALSE(FileExists(TEMP));
  EXPECT_EQ(EntriesIn("Temp"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallGood,
    ::testing::Values(GoodCase{"NoFolder", "a.txt", "a.txt", "hello", false},
                      GoodCase{"DeepFolders", "d1\\d2/b.dat", "d1/d2/b.dat", Pattern(100), true},
                      GoodCase{"StoredMultiBlock", "big.bin", "big.bin", Noise(100000), false},
                      GoodCase{"CompressedMultiBlock", "big.pak", "big.pak", Pattern(300000), true},
                      // Large enough that the download is let go of on another thread.
                      GoodCase{"StoredLarge", "large.bin", "large.bin", Noise(9 << 20), false},
                      GoodCase{"CompressedLarge", "large.pak", "large.pak", Pattern(9 << 20), true},
                      GoodCase{"EmptyStored", "empty", "empty", "", false},
                      GoodCase{"EmptyCompressed", "emptyz", "emptyz", "", true},
                      GoodCase{"GbkNameWith5CTrail",
                               "\xD6\xD0\\a\x81\x5C"
                               "b.txt",
                               "中/a乗b.txt", "gbk", true}),
    RowName<&GoodCase::label>());

// A large file replaced twice in a row: each time the new bytes, and nothing left beside it
// (the replaced file is held open across the rename and freed on another thread).
TEST_F(InstallFileTest, ALargeFileReplacesALargeOne) {
  // The old file uses seed 1 and the replacements 2 and 3, so content left over from an earlier
  // round cannot pass for the new one.
  WriteFile("data.pak", Noise(9 << 20, 1));
  for (unsigned seed : {2u, 3u}) {
    const std::string content = Noise(9 << 20, seed);
    ASSERT_EQ(Install(content, "data.pak", 0, content.size()), 1);
    EXPECT_EQ(ReadFile("data.pak"), content);
    EXPECT_EQ(EntriesIn("."), 2u);  // data.pak and Temp
    EXPECT_EQ(EntriesIn("Temp"), 0u);
  }
}

// With the first folder already present, its existence must not count as an error, and its content
// must survive.
TEST_F(InstallFileTest, CreatesOnlyTheMissingSecondFolder) {
  fs::create_directory("first");
  WriteFile("first/keep", "k");
  ASSERT_EQ(Install("x", "first/second/f", 0, 1), 1);
  EXPECT_EQ(ReadFile("first/second/f"), "x");
  EXPECT_EQ(ReadFile("first/keep"), "k");
}

struct BadCase {
  const char* label;
  std::string download;
  int compression;
  size_t fileSize;
  std::optional<std::string> hashOf =
      std::nullopt;           // the published content whose hash the install is given
  bool signedClient = false;  // a client with trusted keys
};

// A whole download of other bytes says so: it may be a cache's old copy, worth asking for again.
int Refusal(const BadCase& c) {
  return c.hashOf && !c.signedClient ? CPatchContext::WRONG_CONTENT : 0;
}

// Google Test finds this overload by argument type and prints the label; otherwise it would dump
// the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.label; }

class InstallBad : public InstallFileTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(InstallBad, LeavesTheOldFileAndTheDownloadAlone) {
  const auto& c = GetParam();
  WriteFile("game.dat", "the old version");
  ASSERT_TRUE(SetFileTimes("game.dat", ENTRY_TIME - 10000000));
  if (c.signedClient) context.options.trustedKeys.push_back(Ed25519PublicKey{});
  std::optional<Sha256Digest> hash;
  if (c.hashOf) hash = Sha256Of(*c.hashOf);
  WriteFile(TEMP, c.download);
  std::strcpy(nameBuffer, "game.dat");
  EXPECT_EQ(context.InstallFile(TEMP, nameBuffer, ENTRY_TIME, c.compression,
                                static_cast<uint32_t>(c.fileSize), hash ? &*hash : nullptr),
            Refusal(c));
  EXPECT_EQ(ReadFile("game.dat"), "the old version");
  EXPECT_EQ(GetFileInfo("game.dat")->lastWrite, ENTRY_TIME - 10000000);
  EXPECT_EQ(ReadFile(TEMP), c.download);
  EXPECT_EQ(EntriesIn("."), 2u) << "a partial file was left next to the target";
}

// GOOD must stay above GOOD_Z: globals in one source file are initialized in order, and the second
// is computed from the first.
const std::string GOOD = Pattern(200000);
const std::string GOOD_Z = RawDeflate(GOOD);

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallBad,
    ::testing::Values(BadCase{"CorruptDeflate", std::string("\xFF\xFF\xFF\xFF garbage", 12), 1, 10},
                      BadCase{"TruncatedStream", GOOD_Z.substr(0, GOOD_Z.size() / 2), 1,
                              GOOD.size()},
                      BadCase{"CompressedShorterThanAnnounced", GOOD_Z, 1, GOOD.size() + 1},
                      BadCase{"CompressedLongerThanAnnounced", GOOD_Z, 1, GOOD.size() - 1},
                      BadCase{"StoredShorterThanAnnounced", "abc", 0, 4},
                      BadCase{"StoredLongerThanAnnounced", "abcde", 0, 4},
                      BadCase{"StoredBytesTakenAsDeflate", "plain text, not deflate", 1, 23},
                      BadCase{"SyncFlushedWithoutEnd", SyncFlushedWithoutEnd(GOOD), 1, GOOD.size()},
                      BadCase{"StoredBytesOfAnotherHash", "abcd", 0, 4, "abce"},
                      BadCase{"InflatedBytesOfAnotherHash", GOOD_Z, 1, GOOD.size(),
                              GOOD.substr(0, GOOD.size() - 1) + "!"},
                      BadCase{"NoHashGivenToAClientWithKeys", "abcd", 0, 4, std::nullopt, true}),
    RowName<&BadCase::label>());

#ifndef _WIN32
// Linux by nature: the kernel's file size limit (RLIMIT_FSIZE, SIGXFSZ) stands for the full disk.
volatile sig_atomic_t fileSizeLimitSignals = 0;
void CountFileSizeLimitSignal(int) { fileSizeLimitSignals = fileSizeLimitSignals + 1; }

// A small body that unpacks a thousandfold must be refused before it fills the disk, not after.
// The kernel holds the bound: a write past RLIMIT_FSIZE raises SIGXFSZ, counted here.
TEST_F(InstallFileTest, ABodyExpandingPastItsSizeIsStoppedWithinABlock) {
  constexpr uint32_t ANNOUNCED = 1000;
  // The body inflates to 1000000 bytes against an announced 1000.
  const std::string bomb = RawDeflate(std::string(ANNOUNCED * 1000, 'b'));
  WriteFile(TEMP, bomb);
  std::strcpy(nameBuffer, "bomb.dat");

  struct sigaction count {};
  struct sigaction previousAction {};
  count.sa_handler = CountFileSizeLimitSignal;
  // The handler has to be in place before the limit is lowered, because the default action of
  // SIGXFSZ ends the process.
  ASSERT_EQ(sigaction(SIGXFSZ, &count, &previousAction), 0);
  rlimit previousLimit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
  // Allows 1000 + 32768 = 33768 bytes per file. Just the soft limit is lowered; keeping the hard
  // limit lets an unprivileged process raise it again afterwards.
  const rlimit limit{ANNOUNCED + 32768, previousLimit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  fileSizeLimitSignals = 0;
  const int result = context.InstallFile(TEMP, nameBuffer, ENTRY_TIME, 1, ANNOUNCED);
  const int signals = fileSizeLimitSignals;
  // The limit is lifted before the old signal action returns and before any expectation can print,
  // so output written to a file is not affected.
  setrlimit(RLIMIT_FSIZE, &previousLimit);
  sigaction(SIGXFSZ, &previousAction, nullptr);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(signals, 0) << "the install wrote more than a block past the announced size";
  EXPECT_FALSE(FileExists("bomb.dat"));
  // The one entry is Temp.
  EXPECT_EQ(EntriesIn("."), 1u) << "a partial file was left behind";
}

// A disk that takes a large file only in part (here: a file size limit just below its size,
// the writes past it failing with EFBIG) fails the install, and the old file stays; inflated
// files are written around the page cache, copies through it. The size is whole pages, so that
// the last write is one of those around the page cache, on the writer's own thread.
TEST_F(InstallFileTest, AWriteThatFailsPartWayFailsTheInstall) {
  const std::string content = Pattern((size_t{9} << 20) + 3 * 4096);
  for (const int32_t compression : {1, 0}) {
    SCOPED_TRACE(compression == 1 ? "inflated" : "copied");
    WriteFile("large.pak", "old version");
    WriteFile(TEMP, compression == 1 ? RawDeflate(content, 1) : content);
    std::strcpy(nameBuffer, "large.pak");

    struct sigaction ignore {};
    struct sigaction previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previousLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    const rlimit limit{content.size() - 1000, previousLimit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = context.InstallFile(TEMP, nameBuffer, ENTRY_TIME, compression,
                                           static_cast<uint32_t>(content.size()));
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ReadFile("large.pak") == "old version") << "the old file was replaced";
    EXPECT_EQ(EntriesIn("."), 2u) << "a partial file was left behind";
  }
}

#endif  // _WIN32

// A large file is hashed beside the inflate or the copy, where its bytes are produced, in pieces
// handed to another thread: the digest must be that of every byte in order, so a change in the
// last byte, the first, or one on the edge between two pieces shows.
TEST_F(InstallFileTest, ALargeFileInstallsOnlyWithTheHashOfAllItsBytes) {
  const std::string content = Pattern((size_t{9} << 20) + 12345);
  std::string lastChanged = content;
  lastChanged.back() ^= 1;
  std::string firstChanged = content;
  firstChanged.front() ^= 1;
  std::string edgeChanged = content;
  edgeChanged[(size_t{1} << 20) - 1] ^= 1;
  const std::string* published[] = {&lastChanged, &firstChanged, &edgeChanged, &content};
  for (const int32_t compression : {1, 0}) {
    const std::string download = compression == 1 ? RawDeflate(content, 1) : content;
    fs::remove("large.pak");
    for (const std::string* publishedAs : published) {
      const Sha256Digest hash = Sha256Of(*publishedAs);
      WriteFile(TEMP, download);
      std::strcpy(nameBuffer, "large.pak");
      const int expected = publishedAs == &content ? 1 : CPatchContext::WRONG_CONTENT;
      EXPECT_EQ(context.InstallFile(TEMP, nameBuffer, ENTRY_TIME, compression,
                                    static_cast<uint32_t>(content.size()), &hash),
                expected)
          << "compression " << compression;
      EXPECT_EQ(FileExists("large.pak"), expected == 1);
    }
    EXPECT_EQ(ReadFile("large.pak"), content);
  }
}

TEST_F(InstallFileTest, RefusesNamesOutsideTheGameFolder) {
  // Covers climbing out directly, an absolute path, a drive letter, a path that enters a folder
  // and then climbs two levels so that it ends at ../x, and an empty name.
  for (const char* name : {"../escape", "/tmp/abs", "C:\\x", "a/../../x", ""}) {
    EXPECT_EQ(Install("x", name, 0, 1), 0) << name;
    EXPECT_TRUE(FileExists(TEMP));
  }
  EXPECT_FALSE(FileExists("../escape"));
}

// A file directly in the download folder may be the download itself.
TEST_F(InstallFileTest, NeverWritesAFileDirectlyInTheDownloadFolder) {
  for (const char* name : {"Temp/download", "Temp\\other"}) {
    EXPECT_EQ(Install("x", name, 0, 1), 0) << name;
    EXPECT_EQ(ReadFile(TEMP), "x") << name;
  }
  EXPECT_FALSE(FileExists("Temp/other"));
}

TEST_F(InstallFileTest, AMissingDownloadFailsAndAFolderInTheWayFails) {
  std::strcpy(nameBuffer, "a");
  EXPECT_EQ(context.InstallFile("Temp/none", nameBuffer, ENTRY_TIME, 0, 0), 0);
  EXPECT_FALSE(FileExists("a"));
  fs::create_directory("dir");
  EXPECT_EQ(Install("x", "dir", 0, 1), 0);
  EXPECT_TRUE(fs::is_directory("dir"));
}

#ifndef _WIN32
// Linux by nature: POSIX permission bits.
TEST_F(InstallFileTest, ReplacesAReadOnlyFileKeepingItsOtherPermissionBits) {
  WriteFile("tool.sh", "old");
  ASSERT_EQ(chmod("tool.sh", 0555), 0);
  ASSERT_EQ(Install("new", "tool.sh", 0, 3), 1);
  EXPECT_EQ(ReadFile("tool.sh"), "new");
  struct stat st {};
  ASSERT_EQ(stat("tool.sh", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

#endif  // _WIN32

TEST_F(InstallFileTest, SelfUpdateWritesPatchExxAndRewritesTheName) {
  context.state = STATE_SELF_UPDATE;
  ASSERT_EQ(Install("new client", "Patch.EXX", 0, 10), 1);
  EXPECT_STREQ(nameBuffer, "patch.exx");
  EXPECT_EQ(ReadFile("patch.exx"), "new client");
  // Listed, since a Windows folder finds a file under any spelling of its name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count(names.begin(), names.end(), "Patch.EXX"), 0) << "the name was kept";
}

TEST_F(InstallFileTest, OutsideSelfUpdateTheNameIsKept) {
  context.state = STATE_PATCHING;
  ASSERT_EQ(Install("x", "Patch.EXX", 0, 1), 1);
  EXPECT_STREQ(nameBuffer, "Patch.EXX");
  EXPECT_TRUE(FileExists("Patch.EXX"));
}

#ifndef _WIN32
// Linux by nature: POSIX permission bits and the umask, processes started with fork, the peak
// resident size from getrusage.
struct ModeCase {
  const char* label;
  const char* name;
  std::string content;
  int oldMode;  // -1: no file there before
  mode_t umaskBits;
  mode_t mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

class InstallMode : public InstallFileTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  void TearDown() override {
    // The umask belongs to the whole process, so leaving a row's value behind would change the
    // files of later tests.
    umask(previousMask_);
    InstallFileTest::TearDown();
  }
  // umask can be read just by setting it, so this initializer both stores the old mask and puts a
  // known one in place before SetUp runs.
  mode_t previousMask_ = umask(022);
};

// Programs must be able to start; everything else gets the bits it had or the usual ones.
TEST_P(InstallMode, GivesExecuteBitsToProgramsOnly) {
  const ModeCase& c = GetParam();
  if (c.oldMode >= 0) {
    WriteFile(c.name, "old");
    ASSERT_EQ(chmod(c.name, static_cast<mode_t>(c.oldMode)), 0);
  }
  // Set after the old file is prepared, so that it bears on the install alone.
  umask(c.umaskBits);
  ASSERT_EQ(Install(c.content, c.name, 0, c.content.size()), 1);
  struct stat st {};
  ASSERT_EQ(stat(c.name, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
}

const std::string ELF = std::string(
                            "\x7f"
                            "ELF\x02\x01\x01",
                            7) +
                        std::string(100, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallMode,
    ::testing::Values(
        ModeCase{"NewElfProgram", "game.bin", ELF, -1, 022, 0755},
        ModeCase{"NewScript", "run.sh", "#!/bin/sh\necho\n", -1, 022, 0755},
        ModeCase{"NewScriptUnderAStrictUmask", "run.sh", "#!/bin/sh\n", -1, 077, 0700},
        ModeCase{"NewScriptUnderAGroupUmask", "run.sh", "#!/bin/sh\n", -1, 027, 0750},
        ModeCase{"NewDataFile", "data.txt", "plain data", -1, 022, 0644},
        ModeCase{"NewDataStartingWithHash", "notes.txt", "# heading", -1, 022, 0644},
        ModeCase{"NewLoginProgramWhateverItHolds", "kelda_login.mpr", "MZ...", -1, 022, 0755},
        ModeCase{"NewPatcher", "patch.exx", ELF, -1, 022, 0755},
        ModeCase{"NewPostUpdateProgram", "rvq.mpr", "#!/bin/sh\n", -1, 022, 0755},
        ModeCase{"LoginProgramInAFolderIsNotStarted", "sub/kelda_login.mpr", "data", -1, 022, 0644},
        ModeCase{"ReplacedProgramKeepsItsBits", "tool", ELF, 0640, 022, 0640},
        ModeCase{"ReplacedLoginProgramBecomesStartable", "kelda_login.mpr", ELF, 0644, 022, 0755}),
    RowName<&ModeCase::label>());

// A process number that no process has any more.
pid_t DeadProcess() {
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test process.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child still occupies its process number and would look alive.
  waitpid(child, nullptr, 0);
  return child;
}

std::string Part(const std::string& folder, const std::string& file, pid_t pid,
                 const std::string& number) {
  return folder + "/." + file + ".part-" + std::to_string(pid) + "-" + number;
}

// What killed runs left beside the files goes when a run first writes in that folder; what runs
// still going are writing stays, and so does everything that only looks similar.
TEST_F(InstallFileTest, RemovesPartialFilesOfDeadProcessesInTheFoldersItWritesIn) {
  const pid_t dead = DeadProcess();
  // A writer still running, started before its file was written.
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  fs::create_directories("data");
  fs::create_directories("other");
  struct Row {
    std::string path;
    bool removed;
  } rows[] = {
      {Part("data", "old.dat", dead, "3"), true},
      {Part("data", "new.dat", dead, "0"), true},
      {Part("data", "a.part-1-2", dead, "7"), true},
      {Part("data", "old.dat", getpid(), "999"), false},
      {Part("data", "old.dat", live, "0"), false},
      // Its last-write time already set to the manifest's, long before the writer started.
      {Part("data", "stamped.dat", live, "0"), false},
      {"data/old.dat.part-" + std::to_string(dead) + "-3", false},  // not hidden: not ours
      {Part("data", "old.dat", dead, ""), false},
      {Part("data", "old.dat", dead, "1a"), false},
      {Part("other", "f.dat", dead, "0"), false},  // a folder this install does not write in
  };
  for (const Row& row : rows) WriteFile(row.path, "partial");
  ASSERT_TRUE(SetFileTimes(Part("data", "stamped.dat", live, "0"), ENTRY_TIME));
  fs::create_directory(Part("data", "dir", dead, "1"));

  ASSERT_EQ(Install("new", "data/new.dat", 0, 3), 1);
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);

  for (const Row& row : rows) EXPECT_EQ(FileExists(row.path), !row.removed) << row.path;
  EXPECT_TRUE(fs::is_directory(Part("data", "dir", dead, "1")));
  EXPECT_EQ(ReadFile("data/new.dat"), "new");
}

// On Linux ru_maxrss is in KiB and is the highest value the process has reached. It does not fall
// again, so the difference between two readings shows how far a new peak rose above the old one.
long PeakResidentKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Writes a 1 GiB download block by block so that the test itself stays small.
TEST_F(InstallFileTest, AGibibyteInstallsInBoundedMemory) {
  constexpr size_t GIB = 1ULL << 30;
  const std::string block = Pattern(1 << 20);
  {
    std::ofstream out(TEMP, std::ios::binary);
    for (size_t i = 0; i < GIB / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const long before = PeakResidentKiB();
  std::strcpy(nameBuffer, "huge.bin");
  ASSERT_EQ(context.InstallFile(TEMP, nameBuffer, ENTRY_TIME, 0, static_cast<uint32_t>(GIB)), 1);
  EXPECT_EQ(GetFileInfo("huge.bin")->size, GIB);
  EXPECT_LT(PeakResidentKiB() - before, 8 * 1024) << "peak resident memory grew with the file";
  fs::remove("huge.bin");

  // The same through inflate: compress 1 GiB of zeros in a stream.
  z_stream s{};
  ASSERT_EQ(deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  {
    std::ofstream out(TEMP, std::ios::binary);
    std::string in(1 << 20, '\0'), outBuf(1 << 20, '\0');
    for (size_t i = 0; i < GIB / in.size(); ++i) {
      s.next_in = reinterpret_cast<Bytef*>(in.data());
      s.avail_in = static_cast<uInt>(in.size());
      const int flush = i + 1 == GIB / in.size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        s.next_out = reinterpret_cast<Bytef*>(outBuf.data());
        s.avail_out = static_cast<uInt>(outBuf.size());
        deflate(&s, flush);
        out.write(outBuf.data(), static_cast<std::streamsize>(outBuf.size() - s.avail_out));
      } while (s.avail_out == 0);
    }
    deflateEnd(&s);
  }
  const long beforeInflate = PeakResidentKiB();
  std::strcpy(nameBuffer, "huge.pak");
  ASSERT_EQ(context.InstallFile(TEMP, nameBuffer, ENTRY_TIME, 1, static_cast<uint32_t>(GIB)), 1);
  EXPECT_EQ(GetFileInfo("huge.pak")->size, GIB);
  EXPECT_LT(PeakResidentKiB() - beforeInflate, 8 * 1024);
}
#endif  // _WIN32

}  // namespace
