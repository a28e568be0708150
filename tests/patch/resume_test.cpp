/*
 * Cuts a large download partway, runs the patch engine again and checks from the server's request
 * log whether the second request asked for the rest or for the whole file. Each test publishes
 * files, writes the manifest and scripts the replies before the manifest is opened. A cut leaves
 * the context in STATE_DOWNLOAD_FAILED, so the tests put it back to STATE_PATCHING before they go
 * on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "patch/download_names.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace fs = std::filesystem;

namespace {

// Has to stay below the size of Content(), or the scripted cut would come after the end of the
// body and no part would be left to continue from.
constexpr size_t CUT_AT = 700000;

// Incompressible-looking bytes of a given seed, larger than a download kept in memory.
std::string Content(char seed) {
  // The length is above SMALL_DOWNLOAD on purpose: the part has to lie in Temp/ for a later
  // attempt to find it.
  std::string bytes(SMALL_DOWNLOAD + 300000, '\0');
  // Unsigned 32-bit arithmetic wraps, so a seed gives the same bytes on every run, and the seeds
  // used here give different streams.
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Without a tag the reply has no ETag header at all, which is the case of a server that offers no
// validator.
ScriptedReply Tagged(std::string body, std::optional<std::string> tag) {
  ScriptedReply reply = Reply(200, std::move(body));
  if (tag) reply.headers.emplace_back("ETag", *tag);
  return reply;
}

// A large download cut in the middle, then fetched again: continued from the bytes in Temp/
// when the server's file is the one they came from, fresh when anything speaks against it.
struct ResumeCase {
  const char* label;
  std::optional<std::string> firstTag;
  std::optional<std::string> secondTag;
  bool changed;  // the server's file changed between the attempts
  bool resumed;
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.label; }

class Resume : public EngineTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, ContinuesOnlyWhatIsTheSameFile) {
  const auto& c = GetParam();
  const std::string first = Content('1');
  const std::string second = c.changed ? Content('2') : first;
  Publish("big.bin", first, true);
  WriteManifest();
  ScriptedReply cut = Tagged(first, c.firstTag);
  cut.cutAfter = CUT_AT;
  server.Script("/big.bin.mz", cut);

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  ASSERT_EQ(context.state.load(), STATE_DOWNLOAD_FAILED);

  // Scripted anew, so this attempt is not cut. The log is cleared as well, which makes requests[0]
  // the second manifest request and requests[1] the second file request.
  server.Script("/big.bin.mz", Tagged(second, c.secondTag));
  server.ClearRequests();
  context.state = STATE_PATCHING;
  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);

  EXPECT_EQ(context.state.load(), STATE_PATCHING);
  EXPECT_TRUE(ReadFile("big.bin") == second) << "the installed file is the server's, byte for byte";
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);  // the manifest, then the file
  const RecordedRequest& again = requests[1];
  if (c.resumed) {
    EXPECT_EQ(again.Header("range"), "bytes=" + std::to_string(CUT_AT) + "-");
    EXPECT_EQ(again.Header("if-range"), c.firstTag);
  } else if (c.firstTag) {
    EXPECT_EQ(again.Header("if-range"), c.firstTag) << "asked, and answered with the whole file";
  } else {
    EXPECT_EQ(again.Header("range"), std::nullopt) << "no validator: nothing to resume on";
  }
  EXPECT_TRUE(fs::is_empty("Temp")) << "neither the download nor its record is left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resume,
    ::testing::Values(ResumeCase{"SameFile", "\"v1\"", "\"v1\"", false, true},
                      ResumeCase{"ChangedFile", "\"v1\"", "\"v2\"", true, false},
                      ResumeCase{"NoValidator", std::nullopt, std::nullopt, false, false}),
    RowName<&ResumeCase::label>());

TEST_F(EngineTest, APartialDownloadIsResumedOnlyForItsOwnEntry) {
  // Equal file names in two folders: the part of the one is never taken for the other.
  const std::string one = Content('1');
  // Both replies below carry the same ETag, so the tag cannot tell the two files apart; the engine
  // has to go by the entry itself.
  const std::string other = Content('3');
  Publish("x/same.bin", one, true);
  Publish("y/same.bin", other, true);
  WriteManifest();
  ScriptedReply cut = Tagged(one, "\"same\"");
  cut.cutAfter = CUT_AT;
  server.Script("/x/same.bin.mz", cut);
  server.Script("/y/same.bin.mz", Tagged(other, "\"same\""));

  ASSERT_EQ(context.OpenManifest(), 1);
  EXPECT_EQ(context.ProcessNextEntry(), 1);
  ASSERT_EQ(context.state.load(), STATE_DOWNLOAD_FAILED);
  context.state = STATE_PATCHING;
  // The manifest is not opened again here, so this call goes on to the second entry, y/same.bin,
  // while the part of x/same.bin still lies in Temp/.
  EXPECT_EQ(context.ProcessNextEntry(), 1);

  EXPECT_TRUE(ReadFile("y/same.bin") == other);
  const auto requests = server.Requests();
  EXPECT_EQ(requests.back().path, "/y/same.bin.mz");
  EXPECT_EQ(requests.back().Header("range"), std::nullopt);
  EXPECT_EQ(fs::file_size(EntryTempPath((server.BaseUrl() + "/x/same.bin").c_str(), "x/same.bin")),
            CUT_AT)
      << "the first entry's part is still there for its own next attempt";
}

}  // namespace
