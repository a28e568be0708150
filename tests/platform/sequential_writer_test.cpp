#include "platform/files/sequential_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/files/file_descriptor.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

FileHandle Opened(int fd) { return FileHandle::FromNative(fd); }
int Fd(const FileDescriptor& file) { return static_cast<int>(file.Get().Native()); }

bool DirectFlag(const FileDescriptor& file) { return (fcntl(Fd(file), F_GETFL) & O_DIRECT) != 0; }

// Whether the file system under the working folder writes around the page cache at all.
bool TakesDirectWrites() {
  FileDescriptor probe(Opened(open("probe", O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0644)));
  return probe.Valid();
}

struct WriteCase {
  const char* label;
  size_t size;
  size_t chunk;  // the size of each Write
  SequentialWriter::Source source;
  bool direct;           // written around the page cache, where the file system can
  bool inPlace = false;  // each Write of bytes put where Room said
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.label; }

class SequentialWrite : public WorkingFolderTest,
                        public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SequentialWrite, TheFileHoldsEveryByteAndReadsAsUsualAfterwards) {
  const WriteCase& c = GetParam();
  const std::string content = Pattern(c.size);
  FileDescriptor file(Opened(open("out.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
  ASSERT_TRUE(file.Valid());
  {
    SequentialWriter writer(file.Get(), c.size, c.source);
    EXPECT_EQ(writer.Direct(), c.direct && TakesDirectWrites());
    std::string own(c.chunk, '\0');
    for (size_t at = 0; at < content.size(); at += c.chunk) {
      const size_t n = std::min(c.chunk, content.size() - at);
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.data()) + at;
      if (c.inPlace) {
        unsigned char* room = writer.Room(n, reinterpret_cast<unsigned char*>(own.data()));
        std::memcpy(room, bytes, n);
        bytes = room;
      }
      ASSERT_TRUE(writer.Write(bytes, n));
    }
    ASSERT_TRUE(writer.Finish());
    EXPECT_FALSE(DirectFlag(file));
  }
  // Read back through the same descriptor, into a buffer of no particular alignment.
  std::string back(content.size() + 1, '\0');
  EXPECT_EQ(pread(Fd(file), back.data() + 1, content.size(), 0),
            static_cast<ssize_t>(content.size()));
  EXPECT_TRUE(back.compare(1, std::string::npos, content) == 0);
  struct stat info {};
  ASSERT_EQ(fstat(Fd(file), &info), 0);
  EXPECT_EQ(static_cast<size_t>(info.st_size), content.size());
}

constexpr size_t MIB = size_t{1} << 20;
constexpr auto SLOW = SequentialWriter::Source::Slow;
constexpr auto FAST = SequentialWriter::Source::Fast;

INSTANTIATE_TEST_SUITE_P(
    Sizes, SequentialWrite,
    ::testing::Values(
        WriteCase{"Empty", 0, 4096, SLOW, false}, WriteCase{"Small", 5000, 4096, SLOW, false},
        WriteCase{"JustBelowTheDirectSize", 8 * MIB - 1, 32768, SLOW, false},
        WriteCase{"WholeBlocksOnly", 8 * MIB, 32768, SLOW, true},
        WriteCase{"OneByteAfterTheBlocks", 8 * MIB + 1, 7777, SLOW, true},
        WriteCase{"WritesLargerThanTheBuffers", 19 * MIB + 4095, 3 * MIB + 5, SLOW, true},
        // Room's place where it fits, the caller's own where it does not (7777 does not divide
        // the buffers).
        WriteCase{"InPlace", 9 * MIB + 3, 32768, SLOW, true, true},
        WriteCase{"InPlaceAcrossBuffers", 9 * MIB + 3, 7777, SLOW, true, true},
        WriteCase{"FastBytesGoThroughThePageCache", 9 * MIB, 32768, FAST, false, true}),
    RowName<&WriteCase::label>());

class SequentialWriteFails : public WorkingFolderTest {};

// A write that the thread cannot make reaches the caller, who stops, and is not taken for a
// complete file.
// Writes 24 MiB where files may not grow past 10 MiB (the refused write fails instead of raising
// a signal); exits with 0 when the writer reported the failure.
[[noreturn]] void WriteWhereTheFileCannotGrow() {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{10 * MIB, 10 * MIB};
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string content = Pattern(24 * MIB);
  FileDescriptor file(Opened(open("out.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
  SequentialWriter writer(file.Get(), content.size(), SLOW);
  bool ok = true;
  for (size_t at = 0; ok && at < content.size(); at += 65536) {
    ok = writer.Write(reinterpret_cast<const unsigned char*>(content.data()) + at, 65536);
  }
  ok = writer.Finish() && ok;
  _exit(ok ? 1 : 0);
}

TEST_F(SequentialWriteFails, AWriteRefusedOnTheThreadFailsTheFile) {
  EXPECT_EXIT(WriteWhereTheFileCannotGrow(), ::testing::ExitedWithCode(0), "");
}

// An install that stops half way leaves the descriptor as it found it.
TEST_F(SequentialWriteFails, AWriterLeftBeforeItsEndPutsTheDescriptorBack) {
  const std::string content = Pattern(12 * MIB);
  FileDescriptor file(Opened(open("out.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
  ASSERT_TRUE(file.Valid());
  {
    SequentialWriter writer(file.Get(), 24 * MIB, SLOW);
    ASSERT_TRUE(
        writer.Write(reinterpret_cast<const unsigned char*>(content.data()), content.size()));
  }
  EXPECT_FALSE(DirectFlag(file));
  char byte = 0;
  EXPECT_GE(pread(Fd(file), &byte, 1, 0), 0);  // not refused for its alignment
}

}  // namespace
