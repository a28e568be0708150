#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/process_alive.h"
#include "platform/process/process_end.h"
#include "platform/process/spawn.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

using StartProgramTest = WorkingFolderTest;

std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 250 && !FileExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return FileExists(path) ? ReadFile(path) : "(not written)";
}

// What a started program must not inherit: the transfer library's sockets are not
// close-on-exec, nor is anything else a library opens without the flag.
TEST_F(StartProgramTest, TheProgramSeesOnlyStandardInputOutputAndError) {
  const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  WriteFile("open.txt", "x");
  const int fileFd = open("open.txt", O_RDONLY);
  // A high number as well, where a loop up to a guessed limit would stop short.
  const int highFd = fcntl(fileFd, F_DUPFD, 900);
  ASSERT_GE(socketFd, 3);
  ASSERT_GE(fileFd, 3);
  ASSERT_GE(highFd, 900);

  EXPECT_TRUE(StartProgram(FD_LISTER, {"fds"}));
  EXPECT_EQ(WaitForFile("fds"), "0 1 2");

  for (int fd : {socketFd, pipeFds[0], pipeFds[1], fileFd, highFd}) close(fd);
}

struct FailedStart {
  const char* label;
  const char* content;  // nullptr: no file at all
  mode_t mode;
  const char* reason;
};

void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.label; }

class StartProgramFails : public StartProgramTest,
                          public ::testing::WithParamInterface<FailedStart> {};

TEST_P(StartProgramFails, WritesTheReasonToStandardError) {
  const FailedStart& c = GetParam();
  if (c.content != nullptr) {
    WriteFile("program", c.content);
    ASSERT_EQ(chmod("program", c.mode), 0);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(StartProgram("./program", {"-arg"}));
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, std::string("patch.exe: cannot start ./program: ") + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartProgramFails,
    ::testing::Values(FailedStart{"Missing", nullptr, 0, "No such file or directory"},
                      FailedStart{"NotExecutable", "#!/bin/sh\n", 0644, "Permission denied"},
                      FailedStart{"NoInterpreter", "#!/nonexistent/sh\n", 0755,
                                  "No such file or directory"}),
    RowName<&FailedStart::label>());

// Whether a partial file's writer may still be at work: a running process that already ran when
// the file was last changed.
TEST(MayHaveWritten, OnlyARunningProcessThatStartedBeforeTheChange) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);  // exited, not yet reaped

  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const ExactTime now{wall.tv_sec, wall.tv_nsec};
  const ExactTime year2001{1000000000, 0};
  struct {
    const char* label;
    pid_t pid;
    ExactTime changed;
    bool may;
  } rows[] = {
      {"this process, a file changed now", getpid(), now, true},
      {"this process, a file changed before it started (a reused number)", getpid(), year2001,
       false},
      {"a process that has ended", dead, now, false},
      {"a process that has ended but was not reaped", zombie, now, false},
      {"no process number at all", 0, now, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(MayHaveWritten(row.pid, row.changed), row.may) << row.label;
  waitpid(zombie, nullptr, 0);
}

// A child that ends by itself after a moment, one that has ended but is not collected yet, and
// one that outlives the wait.
TEST(WaitForProcessEnd, ReturnsWhenTheProcessEndsAndNotBefore) {
  const pid_t ending = fork();
  ASSERT_GE(ending, 0);
  if (ending == 0) {
    usleep(200 * 1000);
    _exit(0);
  }
  EXPECT_TRUE(WaitForProcessEnd(ending, 20000));
  int status = 0;
  EXPECT_EQ(waitpid(ending, &status, WNOHANG), ending) << "it had not ended yet";

  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  EXPECT_TRUE(WaitForProcessEnd(ended, 20000)) << "an ended process nobody collected";
  waitpid(ended, &status, 0);

  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    pause();
    _exit(0);
  }
  EXPECT_FALSE(WaitForProcessEnd(running, 100));
  kill(running, SIGKILL);
  waitpid(running, &status, 0);
}

TEST(SetInheritedEnvironment, AStartedProgramSeesTheValue) {
  ASSERT_TRUE(SetInheritedEnvironment("PATCH_TEST_VALUE", "42"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", "test \"$PATCH_TEST_VALUE\" = 42", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  unsetenv("PATCH_TEST_VALUE");
}

}  // namespace
