// The Windows implementations of the platform layer, where their system differs: files that are
// open or mapped cannot be replaced, paths are UTF-16 and may be long, programs get one command
// line, processes are looked up by number.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files/durable_renamer.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/mapped_file.h"
#include "platform/files/whole_file.h"
#include "platform/process/clock.h"
#include "platform/process/process_alive.h"
#include "platform/process/process_id.h"
#include "platform/process/spawn.h"
#include "tests/support/temp_folder.h"

namespace {

class WindowsFiles : public WorkingFolderTest {};

std::string Read(const std::string& path) { return ReadWholeFile(path, 1 << 20).value_or("?"); }

TEST_F(WindowsFiles, ReplacesAFileInOneStepUnlessTheTargetIsHeldOpen) {
  ASSERT_TRUE(WriteFileReplacing("target.txt", "old"));
  ASSERT_TRUE(WriteFileReplacing("new.txt", "new"));
  ASSERT_TRUE(RenamePath("new.txt", "target.txt"));
  EXPECT_EQ(Read("target.txt"), "new");
  EXPECT_FALSE(PathExists("new.txt"));

  // Refused as a whole while somebody reads the target: neither name changes.
  ASSERT_TRUE(WriteFileReplacing("newer.txt", "newer"));
  {
    FileDescriptor reader(OpenFile("target.txt", OpenMode::READ));
    ASSERT_TRUE(reader.Valid());
    EXPECT_FALSE(RenamePath("newer.txt", "target.txt"));
    EXPECT_EQ(Read("target.txt"), "new");
    EXPECT_EQ(Read("newer.txt"), "newer");
  }
  {
    MappedFile mapped;
    ASSERT_TRUE(mapped.MapForReading("target.txt", true));
    EXPECT_FALSE(RenamePath("newer.txt", "target.txt"));
    EXPECT_EQ(Read("target.txt"), "new");
  }
  // Let go, it is replaced; a read-only target too, as where only the folder's rights count.
  ASSERT_TRUE(SetPermissions("target.txt", 0444));
  EXPECT_TRUE(RenamePath("newer.txt", "target.txt"));
  EXPECT_EQ(Read("target.txt"), "newer");
}

TEST_F(WindowsFiles, TheRenamerPutsAFileInPlaceOverOneItWasToHoldOpen) {
  ASSERT_TRUE(WriteFileReplacing("game.pak", "old"));
  // Held open nowhere: the layer gives no handle where a rename could not replace it.
  EXPECT_FALSE(HoldForReplacement("game.pak").Valid());
  const FileHandle replaced = OpenFile("game.pak", OpenMode::READ);
  ASSERT_TRUE(replaced.Valid());
  const FileHandle partial = OpenFile(".game.pak.part", OpenMode::READ_WRITE_NEW);
  ASSERT_TRUE(partial.Valid());
  ASSERT_TRUE(WriteAll(partial, "new", 3));
  DurableRenamer renamer;
  EXPECT_TRUE(renamer.PutInPlace(partial, ".game.pak.part", "game.pak", replaced));
  EXPECT_TRUE(renamer.Finish());
  EXPECT_EQ(Read("game.pak"), "new");
  EXPECT_FALSE(PathExists(".game.pak.part"));
}

TEST_F(WindowsFiles, PathsBeyondTheClassicLimitAndChineseNamesWork) {
  const std::u8string here = std::filesystem::current_path().u8string();
  std::string folder(here.begin(), here.end());
  for (int i = 0; i < 8; ++i) folder += "/\xE6\x96\x87\xE4\xBB\xB6" + std::string(40, 'a' + i);
  ASSERT_GT(folder.size(), 300u);
  ASSERT_TRUE(CreateFolders(folder));
  const std::string file = folder + "/\xE4\xB8\xAD.txt";
  ASSERT_TRUE(WriteFileReplacing(file, "deep"));
  EXPECT_EQ(Read(file), "deep");
  const std::optional<LocalFileInfo> info = GetFileInfo(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 4u);
  ASSERT_TRUE(SetFileTimes(file, 133000000000000000ULL));
  EXPECT_EQ(GetFileInfo(file)->lastWrite, 133000000000000000ULL);
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(PathExists(file));
}

class WindowsProcesses : public WorkingFolderTest {};

// The child writes the arguments it was given, one per line, and renames the file into place
// when it is done.
std::string ArgumentsSeenByChild(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"seen.txt"};
  all.insert(all.end(), args.begin(), args.end());
  if (!StartProgram(ARGV_WRITER, all)) return "not started";
  for (int i = 0; i < 200 && !PathExists("seen.txt"); ++i) SystemClock().Sleep(50);
  return ReadWholeFile("seen.txt", 1 << 16).value_or("no answer");
}

TEST_F(WindowsProcesses, AChildGetsEveryArgumentAsItWas) {
  const std::vector<std::string> args = {"-server2",   "",          "a b",
                                         "say \"hi\"", "C:\\a b\\", "\xE4\xB8\xAD\xE6\x96\x87"};
  std::string expected;
  for (const std::string& arg : args) expected += arg + "\n";
  EXPECT_EQ(ArgumentsSeenByChild(args), expected);
}

TEST_F(WindowsProcesses, AMissingProgramIsNotStarted) {
  EXPECT_FALSE(StartProgram("no-such-program.exe", {}));
}

TEST(WindowsProcessAlive, ThisProcessIsAliveAndAnEndedOneIsNot) {
  const ExactTime now = CoarseWallClock();
  EXPECT_TRUE(MayHaveWritten(CurrentProcessId(), now));
  // Started after the change: a reused number, not the writer.
  EXPECT_FALSE(MayHaveWritten(CurrentProcessId(), ExactTime{now.seconds - 3600 * 24 * 365, 0}));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::wstring line = L"cmd.exe /c exit";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &child));
  CloseHandle(child.hThread);
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
  // Its handle still open here: ended all the same.
  EXPECT_FALSE(MayHaveWritten(child.dwProcessId, CoarseWallClock()));
  CloseHandle(child.hProcess);
}

}  // namespace
