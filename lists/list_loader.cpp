#include "lists/list_loader.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/patch_context.h"
#include "lists/game_server_list.h"
#include "lists/list_fetch.h"
#include "platform/inet/memory_lines.h"
#include "platform/message/message_box.h"
#include "platform/process/thread.h"
#include "platform/text/gbk.h"
#include "res/string_table.h"

namespace {

constexpr unsigned LIST_LINE_BUFFER = 255;
constexpr int MAX_UPDATE_SERVERS = 100;
constexpr const char* LOGIN_PREFIX = ".\\kelda_login.mpr ";

// Reads the update-server list into the context's rows. Returns the list flag; nullopt when the
// fetch itself failed and the loader is to end at once.
std::optional<unsigned> ReadUpdateServerList(CPatchContext& context) {
  // With trusted keys the lines come from the checked copy; a refused list ends the loader like
  // one that could not be fetched.
  std::unique_ptr<ListRequest> list;
  std::optional<MemoryLines> copy;
  if (context.options.Signed()) {
    std::optional<std::string> body = FetchSignedList(context.options, context.updateListUrl);
    if (!body) return std::nullopt;
    copy.emplace(std::move(*body));
  } else {
    list = OpenListRequest(context.options, context.updateListUrl);
    if (!list) return std::nullopt;
  }
  char line[LIST_LINE_BUFFER];
  int row = 0;
  while ((copy ? copy->ReadString(line, LIST_LINE_BUFFER)
               : list->request->ReadString(line, LIST_LINE_BUFFER)) != nullptr) {
    if (std::strstr(line, "<!DO") != nullptr) {
      AfxMessageBox("patch list error", BOX_OK | BOX_ICON_WARNING);
      return 0;
    }
    if (row == MAX_UPDATE_SERVERS) {
      char text[256];
      LoadStringText(IDS_TOO_MANY_SERVERS, text, sizeof text);
      AfxMessageBox(text, BOX_OK | BOX_ICON_WARNING);
      return 0;
    }
    std::memcpy(context.updateServerLines[row++], line, sizeof line);
  }
  return 1;
}

// Cuts a token text that does not fit behind the prefix at the end of its last whole token.
void FitTokenText(std::string& tokens, size_t room) {
  if (tokens.size() <= room) return;
  size_t cut = room;
  if (tokens[cut] != '/') {
    size_t slash = tokens.rfind('/', cut);
    cut = slash == std::string::npos ? 0 : slash;
  }
  tokens.resize(cut);
}

}  // namespace

int CPatchContext::StartListLoader(MainView* mainWindow) {
  mainDialog = mainWindow;
  if (mainWindow == nullptr) return 0;
  listThread = AfxBeginThread(ListLoaderThread, this);
  return listThread != nullptr ? 1 : 0;
}

int CPatchContext::LoadGameServerList() {
  std::unique_ptr<ListRequest> list;
  std::optional<MemoryLines> copy;
  if (options.Signed()) {
    std::optional<std::string> body = FetchSignedList(options, gameListUrl);
    if (!body) return 0;
    copy.emplace(std::move(*body));
  } else {
    list = OpenListRequest(options, gameListUrl);
    // An error page is no list, whatever it begins with.
    if (!list || !AnswerSucceeded(*list->request)) return 0;
  }
  const size_t room = sizeof commandLine - 1 - std::strlen(LOGIN_PREFIX);
  std::string tokens;
  char piece[LIST_LINE_BUFFER];
  try {
    while ((copy ? copy->ReadString(piece, LIST_LINE_BUFFER)
                 : list->request->ReadString(piece, LIST_LINE_BUFFER)) != nullptr) {
      if (tokens.empty() && piece[0] != '-') return 0;
      AppendTokenPiece(tokens, piece);
      // The cut below looks no further than one byte past the room: what comes after is never
      // kept, and an endless list would otherwise be read until memory runs out.
      if (tokens.size() > room) break;
    }
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    return 0;
  }
  FitTokenText(tokens, room);
  std::snprintf(commandLine, sizeof commandLine, "%s%s", LOGIN_PREFIX, tokens.c_str());
  return 1;
}

unsigned ListLoaderThread(void* parameter) {
  auto& context = *static_cast<CPatchContext*>(parameter);
  try {
    std::optional<unsigned> listFlag;
    try {
      listFlag = ReadUpdateServerList(context);
    } catch (const CInternetException& e) {
      // A failure while reading the list ends the loader like a failed fetch.
      ReportInternetException(e);
    }
    if (!listFlag) return 0;
    // Without the game servers the wizard would lead to an empty region list: OK stays
    // disabled, as it does for an update-server list that was refused.
    const int gameList = context.LoadGameServerList();
    if (*listFlag == 1 && gameList == 1 && context.mainDialog != nullptr) {
      context.mainDialog->EnableOk();
    }
    return *listFlag;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "list loader: %s\n", e.what());
    return 0;
  }
}
