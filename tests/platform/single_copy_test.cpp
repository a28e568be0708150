#include "platform/process/single_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Outcome = SingleCopyLock::Outcome;

const std::string NAME = "patch-test";

// Descriptors of this process that a started program would inherit.
std::set<int> InheritedDescriptors() {
  std::set<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.insert(fd);
  }
  return found;
}

TEST(SingleCopyLock, ALaterCopyAsksTheFirstToShowItselfAndEnds) {
  TempFolder folder;
  const std::set<int> before = InheritedDescriptors();
  std::unique_ptr<SingleCopyLock> first;
  ASSERT_EQ(SingleCopyLock::Claim(folder.Path(), NAME, &first), Outcome::FIRST);
  std::atomic<int> shown{0};
  first->Serve([&] { ++shown; });
  // The game started by the first copy must not hold its lock or socket.
  EXPECT_EQ(InheritedDescriptors(), before);

  for (int copy = 1; copy <= 2; ++copy) {
    std::unique_ptr<SingleCopyLock> later;
    EXPECT_EQ(SingleCopyLock::Claim(folder.Path(), NAME, &later), Outcome::HANDED_OVER);
    EXPECT_EQ(later, nullptr);
    EXPECT_EQ(shown.load(), copy);
  }
  // Another name is another program.
  std::unique_ptr<SingleCopyLock> other;
  EXPECT_EQ(SingleCopyLock::Claim(folder.Path(), NAME + "-other", &other), Outcome::FIRST);

  // Once the first ends, the next copy is the first.
  first.reset();
  EXPECT_FALSE(fs::exists(folder.Path() + "/" + NAME + ".sock"));
  std::unique_ptr<SingleCopyLock> next;
  EXPECT_EQ(SingleCopyLock::Claim(folder.Path(), NAME, &next), Outcome::FIRST);
}

// A killed copy leaves its socket file; its lock went with the process.
TEST(SingleCopyLock, TheSocketOfAKilledCopyIsTakenOver) {
  TempFolder folder;
  const std::string stale = folder.Path() + "/" + NAME + ".sock";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_TRUE(fs::exists(stale));

  std::unique_ptr<SingleCopyLock> first;
  ASSERT_EQ(SingleCopyLock::Claim(folder.Path(), NAME, &first), Outcome::FIRST);
  std::atomic<int> shown{0};
  first->Serve([&] { ++shown; });
  std::unique_ptr<SingleCopyLock> later;
  EXPECT_EQ(SingleCopyLock::Claim(folder.Path(), NAME, &later), Outcome::HANDED_OVER);
  EXPECT_EQ(shown.load(), 1);
}

// A first copy that never answers (hung) still keeps a second one out.
TEST(SingleCopyLock, AFirstCopyThatDoesNotAnswerStillHoldsTheLock) {
  TempFolder folder;
  std::unique_ptr<SingleCopyLock> first;
  ASSERT_EQ(SingleCopyLock::Claim(folder.Path(), NAME, &first), Outcome::FIRST);
  std::unique_ptr<SingleCopyLock> later;
  EXPECT_EQ(SingleCopyLock::Claim(folder.Path(), NAME, &later), Outcome::HELD);
  EXPECT_EQ(later, nullptr);
}

// Only a folder closed to other users can hold the lock: anyone who can write there could stand
// in for the first copy.
TEST(SingleCopyLock, OnlyAPrivateFolderOfTheUserHoldsIt) {
  TempFolder base;
  const std::string open = base.Path() + "/open";
  fs::create_directory(open);
  chmod(open.c_str(), 0755);
  const std::string link = base.Path() + "/link";
  fs::create_directory_symlink(base.Path(), link);
  for (const std::string& folder : {open, link, base.Path() + "/missing", std::string()}) {
    std::unique_ptr<SingleCopyLock> held;
    EXPECT_EQ(SingleCopyLock::Claim(folder, NAME, &held), Outcome::UNAVAILABLE) << folder;
    EXPECT_EQ(held, nullptr);
  }
  EXPECT_FALSE(fs::exists(open + "/" + NAME + ".lock"));
}

}  // namespace
