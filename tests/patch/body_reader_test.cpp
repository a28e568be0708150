#include "patch/body_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/file_open.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"

namespace {

class RecordingObserver : public BodyObserver {
 public:
  void Received(uint64_t total) override { totals.push_back(total); }
  std::vector<uint64_t> totals;
};

class BodyReaderTest : public WorkingFolderTest {
 protected:
  BodyReaderTest() : connection_(session_.GetHttpConnection("127.0.0.1", server.Port())) {}

  std::unique_ptr<CHttpFile> Send(const std::string& object) {
    std::unique_ptr<CHttpFile> file(
        connection_->OpenRequest("GET", object.c_str(), INTERNET_FLAG_RELOAD));
    file->SendRequest();
    return file;
  }

  HttpTestServer server;

 private:
  CInternetSession session_;
  std::unique_ptr<CHttpConnection> connection_;
};

// The limit counts the bytes that came before (a continued download) and holds to the byte,
// also where a body ends on a block's edge; a transfer that breaks off is no whole body.
struct LimitCase {
  const char* label;
  size_t bodySize;
  std::optional<size_t> cutAfter;
  uint64_t offset;
  uint64_t limit;
  BodyReader::Result result;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }

class BodyLimit : public BodyReaderTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BodyLimit, EndsTheReadAsTheBodyAndTheLimitSay) {
  const LimitCase& c = GetParam();
  ScriptedReply reply;
  reply.generatedLength = c.bodySize;
  reply.cutAfter = c.cutAfter;
  server.Script("/body", reply);
  RecordingObserver observer;
  BodyReader reader(c.limit, nullptr, &observer, c.offset);
  MemorySink sink;

  EXPECT_EQ(reader.ReadAll(*Send("/body"), sink), c.result);

  EXPECT_EQ(reader.Failure().has_value(), c.result == BodyReader::BROKEN);
  if (c.result != BodyReader::WHOLE) return;
  ASSERT_EQ(sink.body.size(), c.bodySize);
  for (size_t i = 0; i < sink.body.size(); ++i) {
    if (sink.body[i] != PatternByte(i)) FAIL() << "byte " << i;
  }
  EXPECT_EQ(reader.Received(), c.offset + c.bodySize);
  if (c.bodySize > 0) {
    ASSERT_FALSE(observer.totals.empty());
    EXPECT_EQ(observer.totals.back(), reader.Received());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyLimit,
    ::testing::Values(
        LimitCase{"ExactlyTheLimit", 70000, std::nullopt, 0, 70000, BodyReader::WHOLE},
        LimitCase{"OneByteOver", 70001, std::nullopt, 0, 70000, BodyReader::TOO_LONG},
        LimitCase{"OnABlockEdge", 65536, std::nullopt, 0, 65536, BodyReader::WHOLE},
        LimitCase{"OneByteOverABlockEdge", 65537, std::nullopt, 0, 65536, BodyReader::TOO_LONG},
        LimitCase{"OffsetWithin", 70000, std::nullopt, 500, 70500, BodyReader::WHOLE},
        LimitCase{"OffsetPastIt", 70000, std::nullopt, 501, 70500, BodyReader::TOO_LONG},
        LimitCase{"Empty", 0, std::nullopt, 0, 0, BodyReader::WHOLE},
        LimitCase{"BrokenOff", 70000, 40000, 0, 70000, BodyReader::BROKEN}),
    RowName<&LimitCase::label>());

TEST_F(BodyReaderTest, AHashingSinkHashesWhatItPassesOn) {
  ScriptedReply reply;
  reply.generatedLength = 100000;
  server.Script("/body", reply);
  MemorySink kept;
  HashingSink hashing(kept);
  BodyReader reader(1 << 20, nullptr);

  ASSERT_EQ(reader.ReadAll(*Send("/body"), hashing), BodyReader::WHOLE);

  ASSERT_EQ(kept.body.size(), 100000u);
  EXPECT_EQ(hashing.Final(), Sha256Of(kept.body));
  EXPECT_EQ(kept.body[99999], PatternByte(99999));
}

// A sink that takes `accepted` writes and refuses the next.
class RefusingSink : public MemorySink {
 public:
  explicit RefusingSink(int accepted) : left_(accepted) {}
  bool Write(const char* data, size_t size) override {
    return left_-- > 0 && MemorySink::Write(data, size);
  }

 private:
  int left_;
};

class Stopper : public RecordingObserver {
 public:
  bool MayGoOn() override { return totals.size() < 2; }
};

TEST_F(BodyReaderTest, ASinkThatFailsOrAnObserverThatStopsEndsTheReadThere) {
  ScriptedReply reply;
  reply.generatedLength = 200000;
  server.Script("/body", reply);

  RecordingObserver observer;
  BodyReader refused(1 << 20, nullptr, &observer);
  RefusingSink sink(1);
  EXPECT_EQ(refused.ReadAll(*Send("/body"), sink), BodyReader::SINK_FAILED);
  EXPECT_EQ(observer.totals.size(), 2u) << "no block is asked for after the refused one";
  EXPECT_EQ(sink.body.size(), observer.totals.front());

  Stopper stopper;
  BodyReader stopped(1 << 20, nullptr, &stopper);
  MemorySink kept;
  EXPECT_EQ(stopped.ReadAll(*Send("/body"), kept), BodyReader::STOPPED);
  ASSERT_EQ(stopper.totals.size(), 2u);
  EXPECT_EQ(kept.body.size(), stopper.totals.back());

  // A file that cannot be written (opened for reading only) refuses the first block.
  WriteFile("read-only", "");
  FileDescriptor readOnly(OpenFile("read-only", OpenMode::READ));
  ASSERT_TRUE(readOnly.Valid());
  FileSink file(readOnly.Get());
  BodyReader reader(1 << 20, nullptr);
  EXPECT_EQ(reader.ReadAll(*Send("/body"), file), BodyReader::SINK_FAILED);
}

// A body kept in memory moves to its file with the first write past the memory limit, what came
// before first, and the rest follows it there; one that stays within the limit never makes one.
struct SpillCase {
  const char* label;
  std::vector<size_t> writes;
  bool spilled;
};
void PrintTo(const SpillCase& c, std::ostream* os) { *os << c.label; }

class Spill : public WorkingFolderTest, public ::testing::WithParamInterface<SpillCase> {};

TEST_P(Spill, MovesTheBodyToAFileOnceItOutgrowsMemory) {
  constexpr uint64_t MEMORY_LIMIT = 1000;
  int opened = 0;
  SpillingSink sink(MEMORY_LIMIT, [&] {
    ++opened;
    return std::make_unique<FileDescriptor>(OpenFile("spilled", OpenMode::WRITE_EMPTIED));
  });
  std::string sent;
  for (size_t size : GetParam().writes) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += PatternByte(sent.size() + i);
    ASSERT_TRUE(sink.Write(bytes.data(), bytes.size()));
    sent += bytes;
  }
  ASSERT_TRUE(sink.Close());

  EXPECT_EQ(sink.Spilled(), GetParam().spilled);
  EXPECT_EQ(opened, GetParam().spilled ? 1 : 0);
  if (GetParam().spilled) {
    EXPECT_TRUE(sink.Body().empty()) << "the memory is given back";
    EXPECT_TRUE(ReadFile("spilled") == sent);
  } else {
    EXPECT_TRUE(sink.Body() == sent);
    EXPECT_FALSE(FileExists("spilled"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Spill,
                         ::testing::Values(SpillCase{"UpToTheLimit", {600, 400}, false},
                                           SpillCase{"OneBytePast", {600, 401}, true},
                                           SpillCase{"PastAndMore", {600, 401, 3000, 7}, true},
                                           SpillCase{"FirstWritePast", {1001}, true}),
                         RowName<&SpillCase::label>());

TEST(SpillingSink, AFileThatCannotBeMadeFailsTheWrite) {
  SpillingSink sink(10, [] { return std::unique_ptr<FileDescriptor>(); });
  EXPECT_TRUE(sink.Write("0123456789", 10));
  EXPECT_FALSE(sink.Write("x", 1));
}

}  // namespace
