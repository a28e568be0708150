#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "patch/patch_worker.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"

namespace fs = std::filesystem;

namespace {

std::string ObjectPath(const std::string& hex) { return "objects/" + hex.substr(0, 2) + "/" + hex; }
// The path a request for the object names.
std::string RequestPath(const std::string& hex) {
  std::string path = "/";
  path += ObjectPath(hex);
  return path;
}

struct PackedFile {
  std::string name;
  std::string content;  // stored as it is: the download is the file
  std::string object;   // hex of the download
  uint64_t offset = 0;  // in the pack
};

// A host as mkpatch makes it for small files: every download under its name and its object, and
// all of them one after the other in one pack, each line marked with its place there.
class PackFetch : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    InstallLoginStub();
    context.progressDialog = &hooked;
  }

  // The worker, once it shows the label of the entry it downloads itself, waits (a while at most)
  // for `ranges` requests of the pack: what the downloads ahead ask for is then not a race
  // between their thread and the worker.
  void HoldTheWorkerFor(size_t entry, size_t ranges) {
    hooked.hook = [this, entry, ranges](const std::string& label) {
      if (label != files[entry].name) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (PackRequests() < ranges && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
  }
  void TearDown() override {
    if (context.state == STATE_LAUNCHING) WaitForLoginArgs();
    EngineTest::TearDown();
  }

  void PublishPacked(const std::vector<size_t>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      PackedFile file;
      file.name = "data/f" + std::to_string(i) + ".txt";
      file.content = std::string(sizes[i], static_cast<char>('a' + i % 26)) + std::to_string(i);
      file.object = HexSha256(file.content);
      file.offset = pack.size();
      pack += file.content;
      WriteFile("host/" + file.name + ".mz", file.content);
      fs::create_directories("host/objects/" + file.object.substr(0, 2));
      WriteFile("host/" + ObjectPath(file.object), file.content);
      files.push_back(file);
    }
    packHex = HexSha256(pack);
    fs::create_directories("host/objects/" + packHex.substr(0, 2));
    WriteFile("host/" + ObjectPath(packHex), pack);
    for (const PackedFile& file : files) {
      const std::string size = std::to_string(file.content.size());
      AddLine(size + " " + size + " " + std::to_string(static_cast<int32_t>(DEFAULT_STAMP)) +
              " 0 " + file.name + " h=" + file.object + " o=" + file.object + " p=" + packHex +
              ":" + std::to_string(file.offset) + ":" + size);
    }
    WriteManifest();
  }

  // What the player sees of the out-of-date files, in manifest order: a body within one block
  // shows its name and then its end.
  std::vector<std::string> LabelsOf(const std::set<size_t>& current) const {
    std::vector<std::string> labels;
    for (size_t i = 0; i < files.size(); ++i) {
      if (current.count(i)) continue;
      labels.push_back(files[i].name);
      labels.push_back(files[i].name + "(100  %)");
    }
    return labels;
  }

  void ExpectInstalled() {
    for (const PackedFile& file : files)
      EXPECT_TRUE(ReadFile(file.name) == file.content) << file.name;
    EXPECT_EQ(context.state.load(), STATE_LAUNCHING);
    EXPECT_EQ(clock.sleeps, 0) << "no failed attempt as far as the player can tell";
  }

  size_t PackRequests() const { return server.RequestCount(RequestPath(packHex)); }
  size_t ObjectRequests(size_t i) const {
    return server.RequestCount(RequestPath(files[i].object));
  }

  HookedView hooked;
  std::vector<PackedFile> files;
  std::string pack;
  std::string packHex;
};

// Out-of-date entries that follow one another in the pack come in one range each run, the
// current ones between them included when they are short; each is installed as before and shown
// in manifest order. The entry in the worker's hands when the downloads ahead begin, and one alone
// in its run, come from their own objects. Without downloads ahead (the worker alone, as an older
// client that reads no p=), each entry comes from its own object and the pack is never asked for.
struct RunCase {
  const char* label;
  unsigned ahead;
  std::vector<size_t> sizes;
  std::set<size_t> current;  // entries already installed
  size_t packRequests;
  std::set<size_t> own;  // entries fetched by their own object
};
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.label; }

class PackRuns : public PackFetch, public ::testing::WithParamInterface<RunCase> {};

TEST_P(PackRuns, InstallEachEntryFromItsPieceInManifestOrder) {
  const RunCase& c = GetParam();
  context.options.aheadConnections = c.ahead;
  PublishPacked(c.sizes);
  for (size_t i : c.current) InstallLocal(files[i].name, files[i].content);
  HoldTheWorkerFor(*c.own.begin(), c.packRequests);

  RunPatchWorker(context);

  ExpectInstalled();
  EXPECT_EQ(hooked.labels, LabelsOf(c.current));
  EXPECT_EQ(PackRequests(), c.packRequests);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(ObjectRequests(i), c.own.count(i)) << files[i].name;
  }
  for (const auto& request : server.Requests()) {
    if (request.path != RequestPath(packHex)) continue;
    EXPECT_TRUE(request.Header("range").has_value()) << "a pack is only ever asked for in ranges";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackRuns,
    ::testing::Values(
        RunCase{"AllOutOfDate", 8, std::vector<size_t>(30, 2000), {}, 1, {0}},
        RunCase{
            "ShortCurrentEntriesBetween", 8, std::vector<size_t>(30, 2000), {0, 4, 5, 17}, 1, {1}},
        // 100 KiB of current entries is longer than a request's cost: two ranges.
        RunCase{"ALongCurrentEntryBetween", 8, {3000, 3000, 3000, 100000, 3000, 3000}, {3}, 2, {0}},
        RunCase{"OneOutOfDateInItsRun", 8, {3000, 3000, 3000, 3000}, {0, 2}, 0, {1, 3}},
        RunCase{"TheWorkerAlone",
                0,
                std::vector<size_t>(10, 2000),
                {},
                0,
                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    RowName<&RunCase::label>());

// A range that does not work costs nothing but its request: every entry of it comes from its own
// object, at once and without a failed attempt, and only the entry whose piece is wrong when the
// rest of the range is sound. (The first entry is the worker's own, by its object.)
struct FallbackCase {
  const char* label;
  // The pack's reply, made from the pack and the range the client asks for (bytes first-last),
  // whose second piece starts at `second`.
  ScriptedReply (*reply)(const std::string& pack, size_t first, size_t last, size_t second);
  bool onlyTheBrokenPiece;
};
void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.label; }

ScriptedReply Partial(const std::string& body, const std::string& contentRange) {
  ScriptedReply reply = Reply(206, body);
  reply.headers.emplace_back("Content-Range", contentRange);
  return reply;
}
std::string RangeOf(size_t first, size_t last, size_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
         std::to_string(total);
}

const FallbackCase FALLBACKS[] = {
    {"TheWholePack",
     [](const std::string& pack, size_t, size_t, size_t) { return Reply(200, pack); }, false},
    {"NotSatisfiable", [](const std::string&, size_t, size_t, size_t) { return Reply(416, ""); },
     false},
    {"NotFound", [](const std::string&, size_t, size_t, size_t) { return Reply(404, "missing"); },
     false},
    {"AShortPiece",
     [](const std::string& pack, size_t first, size_t last, size_t) {
       return Partial(pack.substr(first, last - first), RangeOf(first, last, pack.size()));
     },
     false},
    {"AnotherRange",
     [](const std::string& pack, size_t first, size_t last, size_t) {
       return Partial(pack.substr(first + 1, last - first + 1),
                      RangeOf(first + 1, last + 1, pack.size()));
     },
     false},
    {"AContentRangeOfAnotherLength",
     [](const std::string& pack, size_t first, size_t last, size_t) {
       return Partial(pack.substr(first, last - first + 1), RangeOf(first, last, last));
     },
     false},
    {"CutOff",
     [](const std::string& pack, size_t first, size_t last, size_t) {
       ScriptedReply reply =
           Partial(pack.substr(first, last - first + 1), RangeOf(first, last, pack.size()));
       reply.cutAfter = (last - first) / 2;
       return reply;
     },
     false},
    {"APieceThatIsNotItsObject",
     [](const std::string& pack, size_t first, size_t last, size_t second) {
       std::string body = pack.substr(first, last - first + 1);
       body[second - first + 10] = static_cast<char>(body[second - first + 10] ^ 1);
       return Partial(body, RangeOf(first, last, pack.size()));
     },
     true},
};

class PackFallback : public PackFetch, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(PackFallback, TakesTheEntriesOwnObjects) {
  context.options.aheadConnections = 8;
  PublishPacked(std::vector<size_t>(8, 2000));
  HoldTheWorkerFor(0, 1);
  // The worker takes the first entry itself; the range covers the others.
  server.Script(RequestPath(packHex),
                GetParam().reply(pack, files[1].offset, pack.size() - 1, files[2].offset));

  RunPatchWorker(context);

  ExpectInstalled();
  EXPECT_EQ(hooked.labels, LabelsOf({}));
  EXPECT_EQ(PackRequests(), 1u);
  for (size_t i = 0; i < files.size(); ++i) {
    const bool own = i == 0 || !GetParam().onlyTheBrokenPiece || i == 2;
    EXPECT_EQ(ObjectRequests(i), own ? 1u : 0u) << files[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PackFallback, ::testing::ValuesIn(FALLBACKS),
                         RowName<&FallbackCase::label>());

// With a mirror of the same release, a range that the chosen server fails as it may fail any
// download is asked of the mirror as the same range, at once: one request for the run on each
// server, none for the entries' own objects, and the chosen server then asked last.
struct RangeFailoverCase {
  const char* label;
  ScriptedReply (*reply)(const std::string& pack, size_t first, size_t last);
};
void PrintTo(const RangeFailoverCase& c, std::ostream* out) { *out << c.label; }

const RangeFailoverCase RANGE_FAILOVERS[] = {
    {"NotFound", [](const std::string&, size_t, size_t) { return Reply(404, "missing"); }},
    {"ServerError", [](const std::string&, size_t, size_t) { return Reply(503, "busy"); }},
    {"Stall",
     [](const std::string& pack, size_t first, size_t last) {
       ScriptedReply reply =
           Partial(pack.substr(first, last - first + 1), RangeOf(first, last, pack.size()));
       reply.stallAfter = (last - first) / 2;
       return reply;
     }},
};

// The packed host on the chosen server and on a mirror: the fixture's server is the mirror.
class PackMirrors : public PackFetch {
 protected:
  void SetUp() override {
    PackFetch::SetUp();
    chosen = std::make_unique<HttpTestServer>();
    chosen->ServeFolder("/", Folder() + "/host");
    const std::string chosenBase = chosen->BaseUrl() + "/";
    mirrorBase = server.BaseUrl() + "/";
    std::snprintf(context.manifestUrl, sizeof context.manifestUrl, "%sUpdate.lst",
                  chosenBase.c_str());
    std::snprintf(context.fileUrlFormat, sizeof context.fileUrlFormat, "%s%%s", chosenBase.c_str());
    std::snprintf(context.updateServerLines[0], 255, "chosen %s\n", chosenBase.c_str());
    std::snprintf(context.updateServerLines[1], 255, "mirror %s\n", mirrorBase.c_str());
  }

  std::unique_ptr<HttpTestServer> chosen;
  std::string mirrorBase;
};

class PackRangeFailover : public PackMirrors,
                          public ::testing::WithParamInterface<RangeFailoverCase> {};

TEST_P(PackRangeFailover, TheMirrorGetsTheSameRange) {
  // Packs are fetched by the downloads ahead.
  context.options.aheadConnections = 8;
  context.options.internetTimeouts.stall = std::chrono::milliseconds(1000);
  PublishPacked(std::vector<size_t>(8, 2000));
  // The worker takes the first entry itself and waits for the mirror's range of the others.
  HoldTheWorkerFor(0, 1);
  chosen->Script(RequestPath(packHex), GetParam().reply(pack, files[1].offset, pack.size() - 1));

  ::testing::internal::CaptureStderr();
  RunPatchWorker(context);
  const std::string said = ::testing::internal::GetCapturedStderr();

  ExpectInstalled();
  EXPECT_EQ(hooked.labels, LabelsOf({}));
  const std::string range =
      "bytes=" + std::to_string(files[1].offset) + "-" + std::to_string(pack.size() - 1);
  for (const HttpTestServer* at : {chosen.get(), &server}) {
    EXPECT_EQ(at->RequestCount(RequestPath(packHex)), 1u);
    for (const auto& request : at->Requests()) {
      if (request.path != RequestPath(packHex)) continue;
      EXPECT_EQ(request.Header("range").value_or(""), range);
    }
  }
  for (size_t i = 1; i < files.size(); ++i) {
    EXPECT_EQ(chosen->RequestCount(RequestPath(files[i].object)) +
                  server.RequestCount(RequestPath(files[i].object)),
              0u)
        << files[i].name;
  }
  EXPECT_NE(said.find("downloads now from " + mirrorBase), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, PackRangeFailover, ::testing::ValuesIn(RANGE_FAILOVERS),
                         RowName<&RangeFailoverCase::label>());

// A mirror that takes over a failed range and answers it with the whole pack does no ranges: the
// entries then come from their own objects there, the chosen server having failed lately.
TEST_F(PackMirrors, AMirrorWithoutRangesGivesTheEntriesOwnObjects) {
  context.options.aheadConnections = 8;
  PublishPacked(std::vector<size_t>(8, 2000));
  HoldTheWorkerFor(0, 1);
  chosen->Script(RequestPath(packHex), Reply(404, "missing"));
  server.Script(RequestPath(packHex), Reply(200, pack));

  RunPatchWorker(context);

  ExpectInstalled();
  EXPECT_EQ(chosen->RequestCount(RequestPath(packHex)), 1u);
  EXPECT_EQ(server.RequestCount(RequestPath(packHex)), 1u);
  for (size_t i = 1; i < files.size(); ++i) {
    EXPECT_EQ(server.RequestCount(RequestPath(files[i].object)), 1u) << files[i].name;
    EXPECT_EQ(chosen->RequestCount(RequestPath(files[i].object)), 0u) << files[i].name;
  }
}

}  // namespace
