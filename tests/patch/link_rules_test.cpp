// Links planted in the game folder: nothing is written or removed through a link in Temp/, and
// the programs a signed client starts are the published ones, whatever their size and time say.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>

#include "patch/download_names.h"
#include "patch/manifest_entry.h"
#include "patch/patch_worker.h"
#include "patch/resume_record.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"
#include "tests/patch/engine_fixture.h"
#include "tests/support/row_names.h"
#include "tests/support/test_signer.h"

namespace fs = std::filesystem;

namespace {

// Larger than what is received in memory: the download goes through Temp/.
const std::string BIG(1536 * 1024, 'b');
const std::string VICTIM = "a file outside the client's folders\n";

enum class Plant {
  TEMP_IS_LINK,      // Temp itself points at the other folder
  LINK_AT_DOWNLOAD,  // a symbolic link under the download's name
  HARD_LINK_AT_DOWNLOAD,
  LINK_AT_RECORD,      // a symbolic link under the name of the download's resume record
  HARD_LINK_RESUMABLE  // a second name of the outside file, with a record that fits it
};

struct LinkCase {
  const char* label;
  Plant plant;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

// Everything under `folder`: names with their bytes and write times.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Contents(const char* folder) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> contents;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    contents[item.path().generic_string()] = {ReadFile(item.path().string()),
                                              fs::last_write_time(item.path())};
  }
  return contents;
}

class LinksInTemp : public EngineTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinksInTemp, NothingOutsideIsWrittenOrRemoved) {
  const auto& c = GetParam();
  Publish("big.bin", BIG, true);
  WriteManifest();
  // With a validator, the download can be continued and leaves a record.
  ScriptedReply big = Reply(200, BIG);
  big.headers.emplace_back("ETag", "\"v1\"");
  server.Script("/big.bin.mz", big);
  InstallLoginStub();

  // The other folder holds what the clean-up of Temp/ would take for its own: names of
  // downloads, written long ago.
  fs::create_directory("elsewhere");
  WriteFile("elsewhere/victim.txt", VICTIM);
  WriteFile("elsewhere/old.bin.0123abcd", "an old file of the other folder");
  WriteFile("elsewhere/notes.txt", "the player's notes");
  for (const char* name :
       {"elsewhere/victim.txt", "elsewhere/old.bin.0123abcd", "elsewhere/notes.txt"}) {
    fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  const auto before = Contents("elsewhere");

  const std::string temp =
      EntryTempPath(FormatFileUrl(context.fileUrlFormat, "big.bin").c_str(), "big.bin");
  switch (c.plant) {
    case Plant::TEMP_IS_LINK:
      fs::remove("Temp");
      fs::create_directory_symlink("elsewhere", "Temp");
      break;
    case Plant::LINK_AT_DOWNLOAD:
      fs::create_symlink("../elsewhere/victim.txt", temp);
      break;
    case Plant::HARD_LINK_AT_DOWNLOAD:
      fs::create_hard_link("elsewhere/victim.txt", temp);
      break;
    case Plant::LINK_AT_RECORD:
      fs::create_symlink("../elsewhere/victim.txt", temp + RESUME_SUFFIX);
      break;
    case Plant::HARD_LINK_RESUMABLE: {
      fs::create_hard_link("elsewhere/victim.txt", temp);
      const uint32_t size = static_cast<uint32_t>(BIG.size());
      ASSERT_TRUE(WriteResumeRecord(
          temp + RESUME_SUFFIX, {"\"v1\"", size, "big.bin", static_cast<int32_t>(size), size, 0}));
      break;
    }
  }

  RunPatchWorker(context);

  EXPECT_EQ(Contents("elsewhere"), before);
  EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  if (c.plant == Plant::TEMP_IS_LINK) {
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(GbkToUtf8Lossy(presenter.shown[0].text), LoadStringUtf8(IDS_TEMP_IS_LINK));
    EXPECT_EQ(server.Requests().size(), 0u) << "the run ends before it asks for anything";
    EXPECT_FALSE(FileExists("big.bin"));
  } else {
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_EQ(ReadFile("big.bin"), BIG);
  }
}

INSTANTIATE_TEST_SUITE_P(Plants, LinksInTemp,
                         ::testing::Values(
#ifndef _WIN32
                             // Wine makes no symbolic links (and Windows only with a privilege).
                             LinkCase{"TempIsALinkToAnotherFolder", Plant::TEMP_IS_LINK},
                             LinkCase{"SymbolicLinkAtTheDownload", Plant::LINK_AT_DOWNLOAD},
                             LinkCase{"SymbolicLinkAtTheResumeRecord", Plant::LINK_AT_RECORD},
#endif
                             LinkCase{"HardLinkAtTheDownload", Plant::HARD_LINK_AT_DOWNLOAD},
                             LinkCase{"HardLinkWithARecordThatFitsIt", Plant::HARD_LINK_RESUMABLE}),
                         RowName<&LinkCase::label>());

struct ProgramCase {
  const char* label;
  const char* path;
  bool swapped;  // the local file is another program of the same size and time
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.label; }

class StartedPrograms : public EngineTest, public ::testing::WithParamInterface<ProgramCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    publishHashes = true;
    context.options.trustedKeys = {signer.PublicKey()};
    context.options.gameId = TEST_GAME;
  }
  TestSigner signer;
};

// The genuine login program records its arguments; the swapped one only that it ran (on Linux;
// on Windows it is no program at all, and a run that starts it records nothing).
const std::string GENUINE_LOGIN = LoginStub();
std::string SwappedFor(const std::string& genuine) {
  std::string swapped = "#!/bin/sh\ntouch swapped-ran\n";
  swapped.resize(genuine.size(), '#');
  return swapped;
}

TEST_P(StartedPrograms, AreInstalledFirstWhenTheirContentIsNotThePublishedOne) {
  const auto& c = GetParam();
  const bool login = std::string(c.path) == "kelda_login.mpr";
  const std::string genuine = login ? GENUINE_LOGIN : std::string("#!/bin/sh\necho genuine\n");
  Publish(c.path, genuine, true);
  WriteManifest();
  WriteFile("host/Update.lst.sig2", signer.Sidecar("Update.lst", Manifest(), 1000, 0));
  if (!login) {
    WriteFile("kelda_login.mpr", GENUINE_LOGIN);
    ASSERT_EQ(chmod("kelda_login.mpr", 0755), 0);
  }
  InstallLocal(c.path, c.swapped ? SwappedFor(genuine) : genuine);
  ASSERT_EQ(chmod(c.path, 0755), 0);

  RunPatchWorker(context);
  context.CloseManifest();

  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(ReadFile(c.path), genuine);
  EXPECT_EQ(server.RequestCount(std::string("/") + c.path + ".mz"), c.swapped ? 1u : 0u);
  const bool selfUpdate = std::string(c.path) == "patch.exx" && c.swapped;
  EXPECT_EQ(context.selfUpdateReady.load(), selfUpdate ? 1 : 0);
  if (!selfUpdate) {
    EXPECT_EQ(WaitForLoginArgs(), std::vector<std::string>{"-10.0.0.7:7000"});
  }
  EXPECT_FALSE(FileExists("swapped-ran"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartedPrograms,
    ::testing::Values(ProgramCase{"LoginProgramSwapped", "kelda_login.mpr", true},
                      ProgramCase{"PostUpdateProgramSwapped", "rvq.mpr", true},
                      ProgramCase{"NewPatcherSwapped", "patch.exx", true},
                      ProgramCase{"LoginProgramGenuine", "kelda_login.mpr", false}),
    RowName<&ProgramCase::label>());

}  // namespace
