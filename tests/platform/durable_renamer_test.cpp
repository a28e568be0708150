#include "platform/files/durable_renamer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace {

class DurableRenamerLimits : public WorkingFolderTest {};

constexpr int FILES = 600;
constexpr int REPLACED_EVERY = 7;  // these targets exist, and the renamer holds them open too

// Appended piece by piece: GCC 12 at -O3 takes `"f" + std::to_string(i)` for overlapping copies.
std::string Name(const char* before, const std::string& name, const char* after) {
  std::string whole(before);
  whole.append(name).append(after);
  return whole;
}

// Hands over many small files as fast as they can be made, where the process may open only 64
// descriptors, a few of them replacing files. Exits with 0 when every file was made, handed
// over and put in place with its own content; with the step that failed otherwise.
[[noreturn]] void InstallManyWithFewDescriptors() {
  for (int i = 0; i < FILES; i += REPLACED_EVERY)
    WriteFile(Name("f", std::to_string(i), ""), "old");
  const rlimit limit{64, 64};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
  {
    DurableRenamer renamer;
    for (int i = 0; i < FILES; ++i) {
      const std::string target = Name("f", std::to_string(i), "");
      const std::string partial = Name(".", target, ".part");
      const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) _exit(3);  // out of descriptors
      if (write(fd, target.data(), target.size()) != static_cast<ssize_t>(target.size())) _exit(4);
      const int replaced =
          i % REPLACED_EVERY == 0 ? open(target.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      if (i % REPLACED_EVERY == 0 && replaced < 0) _exit(3);
      renamer.Add(FileHandle::FromNative(fd), partial, target, FileHandle::FromNative(replaced));
    }
    if (!renamer.Finish()) _exit(5);
  }
  for (int i = 0; i < FILES; ++i) {
    const std::string target = Name("f", std::to_string(i), "");
    if (ReadFile(target) != target || FileExists(Name(".", target, ".part"))) _exit(6);
  }
  _exit(0);
}

TEST_F(DurableRenamerLimits, FilesWaitingForTheDiskNeverUseUpTheDescriptors) {
  EXPECT_EXIT(InstallManyWithFewDescriptors(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
