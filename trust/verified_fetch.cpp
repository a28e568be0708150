#include "trust/verified_fetch.h"

#include <cstdio>
#include <ctime>

#include "patch/body_reader.h"
#include "platform/message/message_box.h"
#include "res/string_table.h"
#include "trust/serial_record.h"

namespace {

unsigned ReasonText(SidecarCheck reason) {
  switch (reason) {
    case SidecarCheck::OK:
    case SidecarCheck::NO_SIGNATURE:
      return IDS_REASON_NO_SIGNATURE;
    case SidecarCheck::TOO_LARGE:
      return IDS_REASON_TOO_LARGE;
    case SidecarCheck::MALFORMED:
      return IDS_REASON_MALFORMED;
    case SidecarCheck::UNKNOWN_KEY:
      return IDS_REASON_UNKNOWN_KEY;
    case SidecarCheck::BAD_SIGNATURE:
      return IDS_REASON_BAD_SIGNATURE;
    case SidecarCheck::WRONG_FILE:
      return IDS_REASON_WRONG_FILE;
    case SidecarCheck::HASH_MISMATCH:
      return IDS_REASON_HASH_MISMATCH;
    case SidecarCheck::EXPIRED:
      return IDS_REASON_EXPIRED;
    case SidecarCheck::OTHER_GAME:
      return IDS_REASON_OTHER_GAME;
    case SidecarCheck::ROLLBACK:
      return IDS_REASON_ROLLBACK;
  }
  return IDS_REASON_MALFORMED;
}

// The sidecar's text, or the reason it is refused.
SidecarCheck ReadSidecar(CHttpFile& request, std::string& text) {
  if (!AnswerSucceeded(request)) return SidecarCheck::NO_SIGNATURE;
  std::optional<std::string> body = ReadWholeBody(request, SIDECAR_MAX_SIZE);
  if (!body) return SidecarCheck::TOO_LARGE;
  text = std::move(*body);
  return SidecarCheck::OK;
}

VerifiedFile Refused(const std::string& url, SidecarCheck reason, const SignedSidecar* got) {
  ShowRefusal(url, reason, got);
  return {VerifiedFile::Outcome::REFUSED, {}};
}

}  // namespace

VerifiedFile FetchVerified(SignedSource& source, const std::string& url, uint64_t limit,
                           const std::vector<Ed25519PublicKey>& keys, const std::string& game) {
  const VerifiedFile failed;
  std::string sidecar;
  std::optional<std::string> body;
  try {
    if (!keys.empty()) {
      CHttpFile* request = source.SendSidecarRequest();
      if (request == nullptr) return failed;
      const SidecarCheck check = ReadSidecar(*request, sidecar);
      if (check != SidecarCheck::OK) return Refused(url, check, nullptr);
    }
    CHttpFile* request = source.SendFileRequest();
    if (request == nullptr) return failed;
    body = ReadWholeBody(*request, limit);
  } catch (const CInternetException& e) {
    ReportInternetException(e);
    return failed;
  }
  if (!body) return Refused(url, SidecarCheck::TOO_LARGE, nullptr);
  if (!keys.empty()) {
    SignedSidecar got;
    const SidecarCheck check = AcceptSigned(sidecar, *body, keys, game, UrlFileName(url), &got);
    if (check != SidecarCheck::OK) return Refused(url, check, &got);
  }
  return {VerifiedFile::Outcome::RECEIVED, std::move(*body)};
}

std::optional<std::string> ReadWholeBody(CHttpFile& request, uint64_t limit) {
  const int64_t announced = request.QueryContentLength();
  if (announced > 0 && static_cast<uint64_t>(announced) > limit) return std::nullopt;
  MemorySink sink;
  if (announced > 0) sink.body.reserve(static_cast<size_t>(announced));
  // Off the player's cap: the lists and the manifest are no download of the game's files.
  BodyReader reader(limit, nullptr);
  switch (reader.ReadAll(request, sink)) {
    case BodyReader::WHOLE:
      return std::move(sink.body);
    case BodyReader::BROKEN:
      throw *reader.Failure();
    default:
      return std::nullopt;
  }
}

SidecarCheck AcceptSigned(std::string_view sidecarText, std::string_view data,
                          const std::vector<Ed25519PublicKey>& keys, const std::string& game,
                          std::string_view fileName, SignedSidecar* got) {
  SignedSidecar sidecar;
  // A client with keys and no game would take any game's statement: it takes none.
  if (game.empty()) return SidecarCheck::OTHER_GAME;
  const SidecarCheck check = CheckSidecar(sidecarText, keys, fileName, Sha256Of(data),
                                          static_cast<int64_t>(std::time(nullptr)), &sidecar, game);
  if (got) *got = sidecar;
  if (check != SidecarCheck::OK) return check;
  const std::string kind = SerialKind(fileName);
  if (sidecar.serial < RecordedSerial(game, sidecar.keyId, kind)) return SidecarCheck::ROLLBACK;
  // A record that cannot be written only weakens the next run's check; this data is genuine.
  RecordSerial(game, sidecar.keyId, kind, sidecar.serial);
  return SidecarCheck::OK;
}

void ShowRefusal(std::string_view url, SidecarCheck reason, const SignedSidecar* got) {
  char format[256];
  char reasonFormat[256];
  char because[512];
  LoadStringText(IDS_SIGNATURE_REFUSED, format, sizeof format);
  unsigned reasonId = ReasonText(reason);
  // The detail that tells the player (and whoever they ask) what was wrong: the game the
  // statement was for, or the server that is behind. Game IDs are checked tokens; the server is
  // the URL the client was built with or read from a signed list.
  std::string detail;
  if (reason == SidecarCheck::OTHER_GAME) {
    if (got && !got->game.empty()) {
      detail = got->game;
    } else {
      reasonId = IDS_REASON_NO_GAME;
    }
  } else if (reason == SidecarCheck::ROLLBACK) {
    detail = std::string(url.substr(0, url.size() - UrlFileName(url).size()));
  }
  LoadStringText(reasonId, reasonFormat, sizeof reasonFormat);
  std::snprintf(because, sizeof because, reasonFormat, detail.c_str());
  const std::string name = UrlFileName(url);
  char text[1024];
  std::snprintf(text, sizeof text, format, name.c_str(), because);
  AfxMessageBox(text, BOX_OK | BOX_ICON_ERROR);
}

std::string UrlFileName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}
