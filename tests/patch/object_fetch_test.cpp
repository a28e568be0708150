#include <gtest/gtest.h>

#include <string>

#include "patch/patch_worker.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace {

struct ObjectCase {
  const char* label;
  bool marked;        // the host names each download's content with o=
  unsigned ahead;     // connections fetching ahead of the worker; 0: the worker alone
  size_t largeBytes;  // one file this large (received in Temp/ rather than in memory)
  bool checksHashes;  // --verify: the client reads the whole manifest first and checks h=
};

void PrintTo(const ObjectCase& c, std::ostream* out) { *out << c.label; }

class ObjectFetch : public EngineTest, public ::testing::WithParamInterface<ObjectCase> {};

// Every download comes from where the manifest says, one request each: by its content's name
// when the line is marked, by the file's own name otherwise (an older host). The old names stay
// on a marked host, for older clients, and must not be asked for as well.
TEST_P(ObjectFetch, EveryDownloadComesFromTheNameTheManifestChooses) {
  const ObjectCase& c = GetParam();
  publishHashes = true;
  publishObjects = c.marked;
  context.options.aheadConnections = c.ahead;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "first file"},
      {"data/b.txt", std::string(5000, 'b')},
      {"data/c.bin", c.largeBytes > 0 ? Noise(c.largeBytes) : "third"},
      {"d.txt", "fourth"},
  };
  for (const auto& [name, content] : files) Publish(name, content, name == "data/c.bin");
  WriteManifest();
  context.options.verifyContent = c.checksHashes;

  RunPatchWorker(context);

  for (const auto& [name, content] : files) {
    EXPECT_TRUE(ReadFile(name) == content) << name;
    const std::string download = ReadFile("host/" + name + ".mz");
    const std::string object = HexSha256(download);
    EXPECT_EQ(server.RequestCount("/objects/" + object.substr(0, 2) + "/" + object),
              c.marked ? 1u : 0u)
        << name;
    EXPECT_EQ(server.RequestCount("/" + name + ".mz"), c.marked ? 0u : 1u) << name;
  }
  EXPECT_EQ(clock.sleeps, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjectFetch,
                         ::testing::Values(ObjectCase{"MarkedByTheWorker", true, 0, 0, false},
                                           ObjectCase{"MarkedAhead", true, 8, 0, false},
                                           ObjectCase{"MarkedLargeInTemp", true, 0, 3 << 20, false},
                                           ObjectCase{"MarkedLargeAhead", true, 8, 3 << 20, false},
                                           ObjectCase{"MarkedVerifying", true, 8, 0, true},
                                           ObjectCase{"UnmarkedByTheWorker", false, 0, 0, false},
                                           ObjectCase{"UnmarkedAhead", false, 8, 3 << 20, false}),
                         RowName<&ObjectCase::label>());

}  // namespace
