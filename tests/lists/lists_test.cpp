/*
 * Checks how downloaded list texts become tables and rows, how the loader fetches them, and how
 * the player's choices are logged. The parser tests turn a body into slash-separated token text
 * and parse it behind the login prefix, the form in which the loader stores it. The loader tests
 * script replies on a local HTTP server, call ListLoaderThread on the test's own thread, then read
 * the context, the recorded boxes and the count of EnableOk calls. Replies must be scripted before
 * that call. The signed tests add a trusted key and a working folder of their own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/patch_context.h"
#include "lists/game_server_list.h"
#include "lists/list_loader.h"
#include "lists/selection_log.h"
#include "lists/update_server_entry.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_signer.h"
#include "trust/serial_record.h"
#include "trust/signed_sidecar.h"

namespace {

// "R" + std::to_string(n) trips GCC 12's false -Wrestrict at -O3; appending does not.
std::string Numbered(const char* prefix, int n) {
  return std::string(prefix).append(std::to_string(n));
}

// The loader puts this in front of the tokens in commandLine, and the parser is given the same
// form.
const std::string PREFIX = ".\\kelda_login.mpr ";

// --- The game-server list --------------------------------------------------------------------

std::string TokenText(const std::string& body) {
  std::string tokens;
  // Spaces and line ends both come out as one slash: "-\nNorth 1\n" gives "-/North/1/".
  AppendTokenPiece(tokens, body.c_str());
  return tokens;
}

// Parses a body on construction and reads the table back as whole columns, so a test can compare a
// region's servers in one step.
struct Regions {
  // Zeroed first, because an empty name or slot is what ends the loops in Count and Column.
  RegionRecord table[MAX_REGIONS] = {};
  explicit Regions(const std::string& body) {
    ParseGameServerList((PREFIX + TokenText(body)).c_str(), table);
  }
  int Count() const {
    // Stops at the first empty name. The bound is needed for a full table, which has no empty name
    // to stop at.
    int n = 0;
    while (n < MAX_REGIONS && table[n].name[0] != '\0') ++n;
    return n;
  }
  std::vector<std::string> Labels(int r) const { return Column(table[r].serverNames); }
  std::vector<std::string> Args(int r) const { return Column(table[r].serverArgs); }
  // Taking the array by reference keeps both dimensions in the type, so the loop bound and the
  // slot size cannot drift from the table.
  static std::vector<std::string> Column(const char (&slots)[MAX_SERVERS][50]) {
    std::vector<std::string> out;
    for (int k = 0; k < MAX_SERVERS && slots[k][0] != '\0'; ++k) out.push_back(slots[k]);
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST(GameServerList, TheShippedLayoutGivesRegionsWithServers) {
  // A dash opens a region, then come its name, its number and pairs of label and argument up to
  // the next dash. The last dash has no name after it and opens nothing. South's -2 is stored as
  // 2.
  Regions r("-\nNorth 1\nSrv1 a1\nSrv2 a2\n-\nSouth -2\nSrv3 a3\n-\n");
  ASSERT_EQ(r.Count(), 2);
  EXPECT_STREQ(r.table[0].name, "North");
  EXPECT_EQ(r.table[0].number, 1);
  EXPECT_EQ(r.Labels(0), (Strings{"Srv1", "Srv2"}));
  EXPECT_EQ(r.Args(0), (Strings{"a1", "a2"}));
  EXPECT_STREQ(r.table[1].name, "South");
  EXPECT_EQ(r.table[1].number, 2);
  EXPECT_EQ(r.Labels(1), Strings{"Srv3"});
  EXPECT_EQ(r.Args(1), Strings{"a3"});
}

TEST(GameServerList, AnOddServerTokenCountSwapsLabelsAndArgumentsInLaterRegions) {
  // Region A has three server tokens: L1 is a label, A1 its argument, L2 a label again. The
  // alternation is not reset at the dash, so in region B the token L3 lands in the argument slot
  // and A3 in the label slot.
  Regions r("-\nA 1\nL1 A1\nL2\n-\nB 2\nL3 A3\n-\n");
  EXPECT_EQ(r.Labels(0), (Strings{"L1", "L2"}));
  EXPECT_EQ(r.Args(0), Strings{"A1"});
  EXPECT_EQ(r.Labels(1), Strings{"A3"});
  EXPECT_EQ(r.Args(1), Strings{"L3"});
}

// One list body with what its parse should give. firstName and firstArgs are compared only when
// regions is above zero.
struct ShapeCase {
  const char* label;
  std::string body;
  int regions;
  std::string firstName;
  Strings firstArgs;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }

class GameServerShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GameServerShapes, ParseAsTheTokensSay) {
  const auto& c = GetParam();
  Regions r(c.body);
  EXPECT_EQ(r.Count(), c.regions);
  if (c.regions > 0) {
    EXPECT_EQ(std::string(r.table[0].name), c.firstName);
    EXPECT_EQ(r.Args(0), c.firstArgs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameServerShapes,
    ::testing::Values(ShapeCase{"OnlyADash", "-\n", 0, "", {}}, ShapeCase{"Empty", "", 0, "", {}},
                      ShapeCase{
                          "SlashInArgument", "-\nR 1\nS 10.0.0.1/7000\n-\n", 1, "R", {"10.0.0.1"}},
                      // The text ends at the tab: region "T" keeps its name and nothing else.
                      ShapeCase{"TabDropsTheRest", "-\nR 1\nS a\n-\nT\t2\nU b\n-\n", 2, "R", {"a"}},
                      ShapeCase{"RunOutInsideARegion", "-\nR 1\nS a\n", 1, "R", {"a"}},
                      ShapeCase{"CrLfAsLf", "-\r\nR 1\r\nS a\r\n-\r\n", 1, "R", {"a"}}),
    RowName<&ShapeCase::label>());

struct NumberCase {
  const char* label;
  const char* token;
  int32_t number;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }

class RegionNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RegionNumbers, AreStoredAsAbsoluteValuesWithinInt32) {
  Regions r(std::string("-\nR ") + GetParam().token + "\nS a\n-\n");
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.table[0].number, GetParam().number);
}

// The absolute value of -2147483648 is one more than an int32_t can hold, so it is capped at
// INT32_MAX. Digits too long for 64 bits are capped the same way, whatever their sign, and text
// that is no number gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionNumbers,
    ::testing::Values(NumberCase{"Negative", "-2", 2}, NumberCase{"NotANumber", "x", 0},
                      NumberCase{"Int32Min", "-2147483648", INT32_MAX},
                      NumberCase{"BeyondInt64", "99999999999999999999", INT32_MAX},
                      NumberCase{"BeyondInt64Negative", "-99999999999999999999", INT32_MAX}),
    RowName<&NumberCase::label>());

TEST(GameServerList, TwoDashesInARowStartARegionNamedDash) {
  // The dash after "A 1" ends region A. The token after it is taken as a name whatever it is, so
  // the second dash becomes the name and 7 the number.
  Regions r("-\nA 1\n-\n-\n7\nS a\n-\n");
  ASSERT_EQ(r.Count(), 2);
  EXPECT_STREQ(r.table[1].name, "-");
  EXPECT_EQ(r.table[1].number, 7);
}

TEST(GameServerList, CrLfAndLfGiveTheSameTokenText) {
  EXPECT_EQ(TokenText("-\r\nNorth 1\r\n"), TokenText("-\nNorth 1\n"));
  EXPECT_EQ(TokenText("-\n"), "-/");
}

TEST(GameServerList, LimitsCutWithoutWritingPastAField) {
  std::string body = "-\n";
  // 51 regions for a table of 50: the last one is dropped.
  for (int r = 0; r < 51; ++r) body += Numbered("R", r) + " " + std::to_string(r) + "\n-\n";
  Regions fifty(body);
  EXPECT_EQ(fifty.Count(), 50);

  // One two-byte GBK character, used to put the cut in the middle of a character.
  const std::string zhong = "\xD6\xD0";
  // A field holds 49 bytes and a terminator. Cutting at 49 would keep only the first half of the
  // last character, so the whole character goes.
  std::string many = "-\n" + std::string(48, 'n') + zhong + " 1\n";  // 50 bytes: cut to 48
  // 101 servers for 100 slots, so L99 is the last label kept. The arguments are plain ASCII and
  // fill all 49 bytes of their field.
  for (int k = 0; k < 101; ++k) many += Numbered("L", k) + " " + std::string(60, 'a') + "\n";
  many += "-\n";
  Regions limits(many);
  EXPECT_EQ(std::string(limits.table[0].name), std::string(48, 'n'));
  EXPECT_EQ(limits.Labels(0).size(), 100u);
  EXPECT_EQ(limits.Labels(0).back(), "L99");
  EXPECT_EQ(limits.Args(0).front(), std::string(49, 'a'));
}

// Blanks and tabs before a word are skipped, the line feed is not part of a word, and text after
// the second word is ignored. A missing word leaves its field empty. Long words are cut to 49
// bytes, or to 48 when the 49th would split a GBK character.
TEST(UpdateServerLine, SplitsTwoWordsCutToTheirFields) {
  struct Case {
    std::string line, name, url;
  } cases[] = {
      {"Main http://h/patch/\n", "Main", "http://h/patch/"},
      {"  Spaced\t url  extra\n", "Spaced", "url"},
      {"OnlyName\n", "OnlyName", ""},
      {"\n", "", ""},
      {std::string(60, 'n') + " " + std::string(55, 'u'), std::string(49, 'n'),
       std::string(49, 'u')},
      {std::string(48, 'n') + "\xD6\xD0 u", std::string(48, 'n'), "u"},
  };
  for (const auto& c : cases) {
    // Zeroed for each case, so nothing from the previous line can make a comparison pass.
    UpdateServerEntry entry{};
    SplitUpdateServerLine(c.line.c_str(), entry);
    EXPECT_EQ(std::string(entry.name), c.name) << c.line;
    EXPECT_EQ(std::string(entry.url), c.url) << c.line;
  }
}

// --- The loader -------------------------------------------------------------------------------

class RecordingMainView : public MainView {
 public:
  void EnableOk() override { ++okEnabled; }
  void UpdateWindow() override {}
  // A count and not a flag, so that a test also notices a second call.
  std::atomic<int> okEnabled{0};
};

class RecordingPresenter : public MessagePresenter {
 public:
  // Answers at once, so the loader never waits for a player, and keeps the text and type for the
  // test to compare.
  int Show(const std::string& text, unsigned type) override {
    std::lock_guard<std::mutex> lock(mutex);
    shown.push_back(text);
    types.push_back(type);
    return BOX_ID_OK;
  }
  // Guards the two vectors while Show adds to them. The tests read them without it, once
  // ListLoaderThread has returned.
  std::mutex mutex;
  Strings shown;
  std::vector<unsigned> types;
};

// Gives each test a fresh context, a local server with a good game list, and recorders in place of
// the main window and the message boxes.
class ListLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetMessagePresenter(&presenter);
    SetUrls(server.BaseUrl());
    context.mainDialog = &mainView;
    // The default game list. A test that needs another one scripts the same path again before it
    // runs the loader.
    server.Script("/patchinfo/serverlist.txt", Reply(200, "-\nNorth 1\nS a\n-\n"));
  }
  // The presenter is a member of the fixture, so the earlier one must be back in place before the
  // fixture is destroyed.
  void TearDown() override { SetMessagePresenter(previous_); }
  // Only the update list follows the given host. The game list stays on the live server, so a test
  // can tell from the request count whether the loader asked for it.
  void SetUrls(const std::string& updateHost) {
    std::snprintf(context.updateListUrl, sizeof context.updateListUrl, "%s/patchinfo/patchlist.txt",
                  updateHost.c_str());
    std::snprintf(context.gameListUrl, sizeof context.gameListUrl, "%s/patchinfo/serverlist.txt",
                  server.BaseUrl().c_str());
  }
  // Runs the loader to its end on this thread. The result speaks for the update list alone: it is
  // 1 even when the game list was refused, and 0 for too many lines even though the game list was
  // loaded.
  unsigned Run(const std::string& patchList) {
    server.Script("/patchinfo/patchlist.txt", Reply(200, patchList));
    return ListLoaderThread(&context);
  }
  // Counts up to the first empty row. A row holding only a line feed is not empty and counts.
  int Rows() const {
    int n = 0;
    while (n < 100 && context.updateServerLines[n][0] != '\0') ++n;
    return n;
  }

  HttpTestServer server;
  CPatchContext context;
  RecordingMainView mainView;
  RecordingPresenter presenter;

 private:
  MessagePresenter* previous_ = nullptr;
};

std::string Lines(int n) {
  std::string body;
  for (int i = 0; i < n; ++i)
    body += "S" + std::to_string(i) + " http://h/" + std::to_string(i) + "/\n";
  return body;
}

TEST_F(ListLoader, AcceptsExactlyAHundredLines) {
  // The line feed that ends the hundredth line does not begin another one, so this is still within
  // the limit.
  EXPECT_EQ(Run(Lines(100)), 1u);
  EXPECT_EQ(Rows(), 100);
  EXPECT_EQ(mainView.okEnabled, 1);
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(std::string(context.commandLine), PREFIX + "-/North/1/S/a/-/");
}

TEST_F(ListLoader, AnEmpty101stLineIsTooManyButTheGameListStillLoads) {
  // The extra line feed is a line of its own, the 101st, although it has no text.
  EXPECT_EQ(Run(Lines(100) + "\n"), 0u);
  char text[256];
  LoadStringText(IDS_TOO_MANY_SERVERS, text, sizeof text);
  EXPECT_EQ(presenter.shown, Strings{text});
  // The type also carries button bits, so only the icon part is compared.
  EXPECT_EQ(presenter.types[0] & BOX_ICON_MASK, BOX_ICON_WARNING);
  EXPECT_EQ(mainView.okEnabled, 0);
  EXPECT_EQ(std::string(context.commandLine), PREFIX + "-/North/1/S/a/-/");
}

TEST_F(ListLoader, AnErrorPageIsAPatchListError) {
  server.Script("/patchinfo/patchlist.txt", Reply(404, "<!DOCTYPE html>\n<html>gone</html>\n"));
  // Called directly, because Run would script a 200 reply over the error page.
  EXPECT_EQ(ListLoaderThread(&context), 0u);
  EXPECT_EQ(presenter.shown, Strings{"patch list error"});
  EXPECT_EQ(mainView.okEnabled, 0);
}

TEST_F(ListLoader, LongLinesFillTwoRowsAndCrLfEndsInABareLineFeed) {
  // A row takes 254 characters, so 300 fill one row and leave 46 for the next, which also gets the
  // line feed. The carriage return is dropped. "B u" then starts a row of its own.
  EXPECT_EQ(Run(std::string(300, 'x') + "\r\nB u\r\n"), 1u);
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(std::string(context.updateServerLines[0]), std::string(254, 'x'));
  EXPECT_EQ(std::string(context.updateServerLines[1]), std::string(46, 'x') + "\n");
  EXPECT_EQ(std::string(context.updateServerLines[2]), "B u\n");
}

TEST_F(ListLoader, AnEmptyBodyEnablesOk) {
  // A list without lines is not an error: it gives no rows and OK is still enabled.
  EXPECT_EQ(Run(""), 1u);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(mainView.okEnabled, 1);
}

TEST_F(ListLoader, AnUnreachableServerShowsTheErrorAndLoadsNothingMore) {
  SetUrls("http://127.0.0.1:" + std::to_string(UnusedPort()));
  EXPECT_EQ(ListLoaderThread(&context), 0u);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_FALSE(presenter.shown[0].empty());
  EXPECT_EQ(presenter.types[0] & BOX_ICON_MASK, BOX_ICON_ERROR);
  EXPECT_EQ(mainView.okEnabled, 0);
  // The game list's server is up, so a count of zero shows that the loader stopped after the
  // update list failed.
  EXPECT_EQ(server.RequestCount("/patchinfo/serverlist.txt"), 0u);
  EXPECT_STREQ(context.commandLine, "");
}

// A game list that is refused or cannot be read leaves the command line as it was and OK
// disabled: the wizard would otherwise lead to an empty region list.
TEST_F(ListLoader, ARefusedGameListKeepsOkDisabled) {
  struct Case {
    const char* name;
    unsigned status;
    const char* body;
  };
  const Case cases[] = {
      {"an error page", 404, "<html>\n"},
      {"a page that does not start with a dash", 200, "<html>\n-\nR 1\n"},
      {"an error status over a list", 403, "-\nNorth 1\nS a\n-\n"},
      {"a server error", 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the count from the case before must not carry over.
    mainView.okEnabled = 0;
    server.Script("/patchinfo/serverlist.txt", Reply(c.status, c.body));
    // A marker text shows that the loader neither wrote nor cleared the command line, which an
    // empty string could not.
    std::strcpy(context.commandLine, "untouched");
    EXPECT_EQ(Run(Lines(1)), 1u);
    EXPECT_STREQ(context.commandLine, "untouched");
    // A game list that arrives but is refused shows no box. One that cannot be fetched at all
    // does, as the next test checks.
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_EQ(mainView.okEnabled, 0);
  }
}

TEST_F(ListLoader, AnUnreachableGameListKeepsOkDisabled) {
  std::snprintf(context.gameListUrl, sizeof context.gameListUrl,
                "http://127.0.0.1:%d/patchinfo/serverlist.txt", UnusedPort());
  // The update list was read, so the result is 1 although the game list failed.
  EXPECT_EQ(Run(Lines(1)), 1u);
  EXPECT_EQ(mainView.okEnabled, 0);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.types[0] & BOX_ICON_MASK, BOX_ICON_ERROR);
}

TEST_F(ListLoader, ATokenTextTooLongForTheCommandLineIsCutAtAWholeToken) {
  std::string body = "-\nR 1\n";
  // The 300 lines make well over 3000 bytes of tokens, more than the command line can take.
  for (int k = 0; k < 300; ++k) body += "label" + std::to_string(k) + " arg\n";
  server.Script("/patchinfo/serverlist.txt", Reply(200, body));
  EXPECT_EQ(Run(Lines(1)), 1u);
  const std::string stored = context.commandLine;
  const std::string full = PREFIX + TokenText(body);
  EXPECT_LE(stored.size(), 2047u);
  // The lower bound shows that only the tail was lost, not the whole list.
  EXPECT_GT(stored.size(), 2000u);
  EXPECT_EQ(full.substr(0, stored.size()), stored);
  // The first character left out is a separator, so what was stored ends with a complete token.
  EXPECT_EQ(full[stored.size()], '/') << "cut inside a token";
}

TEST_F(ListLoader, AnEndlessGameListIsCutLikeALongOne) {
  ScriptedReply endless;
  endless.body = "-\nR 1\nlabel arg\n";
  endless.endless = true;
  // Slowly, so that a loader that reads on and on grows its memory slowly too.
  endless.trickleBytes = 256;
  endless.trickleDelay = std::chrono::milliseconds(1);
  server.Script("/patchinfo/serverlist.txt", endless);
  EXPECT_EQ(Run(Lines(1)), 1u);
  // A list that was cut still counts as loaded.
  EXPECT_EQ(mainView.okEnabled, 1);
  const std::string stored = context.commandLine;
  EXPECT_GT(stored.size(), 2000u);
  // Rebuilds what the server sent by repeating the body's tokens until the text is longer than the
  // stored part, so that the character after the cut exists to be checked.
  std::string full = PREFIX;
  while (full.size() <= stored.size()) full += TokenText(endless.body);
  EXPECT_EQ(full.substr(0, stored.size()), stored);
  EXPECT_EQ(full[stored.size()], '/') << "cut inside a token";
}

TEST_F(ListLoader, StartListLoaderNeedsAWindow) {
  // Without a window to report to, the call returns 0 and starts no thread.
  EXPECT_EQ(context.StartListLoader(nullptr), 0);
  EXPECT_EQ(context.listThread, nullptr);
}

// --- Signed lists -------------------------------------------------------------------------------

const std::string GAME_LIST = "-\nNorth 1\nS a\n-\n";

// A client with a trusted key, in a game folder of its own (it records the lists' serials there).
class SignedListLoader : public ListLoader {
 protected:
  void SetUp() override {
    ListLoader::SetUp();
    // With a null buffer getcwd allocates the result itself, so it is copied and then freed.
    char* previous = getcwd(nullptr, 0);
    previous_ = previous;
    std::free(previous);
    // Must come before the loader runs or a serial is recorded. Otherwise records would land in
    // the folder the tests were started from, and one test's serials could affect another.
    ASSERT_EQ(chdir(folder_.Path().c_str()), 0);
    context.options.trustedKeys = {signer.PublicKey()};
    context.options.gameId = TEST_GAME;
  }
  void TearDown() override {
    // Leaves the folder before the folder_ member is destroyed.
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    ListLoader::TearDown();
  }
  // Publishes a list with its sidecar.
  void Publish(const std::string& file, const std::string& body, uint64_t serial = 100) {
    server.Script("/patchinfo/" + file, Reply(200, body));
    // The sidecar is made for exactly this name, body and serial. A test that later replaces one
    // of the two replies breaks the match between them.
    server.Script("/patchinfo/" + file + SIDECAR_SUFFIX,
                  Reply(200, signer.Sidecar(file, body, serial)));
  }
  // Boxes carry GBK text, while the expected reasons are read as UTF-8.
  std::vector<std::string> ShownUtf8() {
    std::vector<std::string> out;
    for (const auto& text : presenter.shown) out.push_back(GbkToUtf8Lossy(text));
    return out;
  }

  TestSigner signer;

 private:
  TempFolder folder_;
  std::string previous_;
};

// With a trusted key set, good sidecars change nothing: the rows, the command line and OK come out
// as in the unsigned tests.
TEST_F(SignedListLoader, ListsWhoseSignaturesVerifyAreReadAsWithoutSignatures) {
  Publish("patchlist.txt", Lines(2));
  Publish("serverlist.txt", GAME_LIST);
  EXPECT_EQ(ListLoaderThread(&context), 1u);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(mainView.okEnabled, 1);
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(std::string(context.commandLine), PREFIX + "-/North/1/S/a/-/");
}

// One way to spoil a pair of good lists. refusedFile also decides how far the loader should get,
// and reason is the string that the box must contain.
struct ListRefusalCase {
  const char* label;
  const char* refusedFile;
  unsigned reason;
  std::function<void(HttpTestServer&, const TestSigner& signer, const TestSigner& other,
                     CPatchContext&)>
      serve;
};

void PrintTo(const ListRefusalCase& c, std::ostream* out) { *out << c.label; }

class ListRefusal : public SignedListLoader,
                    public ::testing::WithParamInterface<ListRefusalCase> {};

TEST_P(ListRefusal, IsShownAndGoesNoFurtherThanAListThatCannotBeRead) {
  const auto& c = GetParam();
  Publish("patchlist.txt", Lines(2));
  Publish("serverlist.txt", GAME_LIST);
  // Its key is not among the trusted ones, so whatever it signs counts as signed by a stranger.
  TestSigner other;
  // Runs after both lists are published, so its replies replace the good ones and everything else
  // stays valid.
  c.serve(server, signer, other, context);
  std::strcpy(context.commandLine, "untouched");
  const bool updateListRefused = std::string(c.refusedFile) == "patchlist.txt";

  // A refused update list ends the run with 0. A refused game list leaves the result at 1, because
  // the update list before it was read.
  EXPECT_EQ(ListLoaderThread(&context), updateListRefused ? 0u : 1u);

  const std::vector<std::string> shown = ShownUtf8();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(c.refusedFile), std::string::npos) << shown[0];
  // A reason with a detail of its own is matched up to the detail.
  const std::string reason = LoadStringUtf8(c.reason);
  // For a reason like "text %s" only "text " is searched for. Without a "%s", find gives npos and
  // substr keeps the whole reason.
  EXPECT_NE(shown[0].find(reason.substr(0, reason.find("%s"))), std::string::npos) << shown[0];
  EXPECT_EQ(presenter.types[0] & BOX_ICON_MASK, BOX_ICON_ERROR);
  // Either list refused: OK stays disabled.
  EXPECT_EQ(mainView.okEnabled, 0);
  if (updateListRefused) {
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(server.RequestCount("/patchinfo/serverlist.txt"), 0u);
  }
  EXPECT_STREQ(context.commandLine, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListRefusal,
    ::testing::Values(
        ListRefusalCase{"UpdateListChangedAfterSigning", "patchlist.txt", IDS_REASON_HASH_MISMATCH,
                        [](HttpTestServer& server, const TestSigner& signer, const TestSigner&,
                           CPatchContext& context) {
                          (void)server, (void)signer, (void)context;
                          // Only the body is replaced. The sidecar still describes the two lines
                          // that were signed.
                          server.Script("/patchinfo/patchlist.txt",
                                        Reply(200, Lines(2) + "evil http://evil.example/\n"));
                        }},
        ListRefusalCase{"UpdateListWithoutSidecar", "patchlist.txt", IDS_REASON_NO_SIGNATURE,
                        [](HttpTestServer& server, const TestSigner& signer, const TestSigner&,
                           CPatchContext& context) {
                          (void)server, (void)signer, (void)context;
                          // The list itself stays as published, so the absent sidecar alone causes
                          // the refusal.
                          server.Script("/patchinfo/patchlist.txt.sig2", Reply(404, "gone"));
                        }},
        ListRefusalCase{
            "UpdateListSignedByAnUntrustedKey", "patchlist.txt", IDS_REASON_UNKNOWN_KEY,
            [](HttpTestServer& server, const TestSigner&, const TestSigner& other, CPatchContext&) {
              // The name, body and serial are all right, so the key is the only thing left to
              // refuse.
              server.Script("/patchinfo/patchlist.txt.sig2",
                            Reply(200, other.Sidecar("patchlist.txt", Lines(2), 100)));
            }},
        ListRefusalCase{"GameListSignatureOfTheOtherList", "serverlist.txt", IDS_REASON_WRONG_FILE,
                        [](HttpTestServer& server, const TestSigner& signer, const TestSigner&,
                           CPatchContext& context) {
                          (void)server, (void)signer, (void)context;
                          // The trusted key signs the game list's own bytes but under the update
                          // list's name, so only the name is wrong.
                          server.Script(
                              "/patchinfo/serverlist.txt.sig2",
                              Reply(200, signer.Sidecar("patchlist.txt", GAME_LIST, 100)));
                        }},
        // One record for both lists: the update list is the first refused.
        ListRefusalCase{"ListsOlderThanOnesAcceptedBefore", "patchlist.txt", IDS_REASON_ROLLBACK,
                        [](HttpTestServer& server, const TestSigner& signer, const TestSigner&,
                           CPatchContext& context) {
                          (void)server, (void)context;
                          // Publish signs with serial 100, and a record of 101 makes both lists
                          // older than what was accepted.
                          RecordSerial(TEST_GAME, KeyId(signer.PublicKey()), "lists", 101);
                        }}),
    RowName<&ListRefusalCase::label>());

// --- The selection log ------------------------------------------------------------------------

class SelectionLog : public WorkingFolderTest {};

TEST_F(SelectionLog, WritesThreeRowsIn120Bytes) {
  // The file has to exist first, because WriteSelectionLog does not create it.
  WriteFile("sellog.inf", "");
  ASSERT_TRUE(WriteSelectionLog(3, 12, 5));
  // Each row number is written as decimal text at offset 0, 10 or 20, so 12 takes bytes 10 and 11.
  // The rest of the 120 bytes is zero.
  std::string expected(120, '\0');
  expected[0] = '3';
  expected[10] = '1';
  expected[11] = '2';
  expected[20] = '5';
  EXPECT_EQ(ReadFile("sellog.inf"), expected);
}

TEST_F(SelectionLog, KeepsTheBytesAfter119AndCreatesNothing) {
  // Ten bytes longer than the block that is written, to show that the file is overwritten in place
  // and not truncated.
  WriteFile("sellog.inf", std::string(130, 'x'));
  ASSERT_TRUE(WriteSelectionLog(0, 0, 0));
  const std::string after = ReadFile("sellog.inf");
  EXPECT_EQ(after.size(), 130u);
  EXPECT_EQ(after.substr(120), std::string(10, 'x'));
  // The byte after the "0" was an x before, so the block's padding is really written and not
  // skipped.
  EXPECT_EQ(after[1], '\0');

  std::remove("sellog.inf");
  // With no file the call reports failure and leaves the folder as it was.
  EXPECT_FALSE(WriteSelectionLog(1, 2, 3));
  EXPECT_FALSE(FileExists("sellog.inf"));
}

}  // namespace
