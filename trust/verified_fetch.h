#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/ed25519.h"
#include "platform/inet/internet.h"
#include "trust/signed_sidecar.h"

constexpr uint64_t MAX_MANIFEST_SIZE = uint64_t{64} << 20;
constexpr uint64_t MAX_LIST_SIZE = uint64_t{1} << 20;

// What a verified fetch asks of the one who wants the file: its two requests, sent. Each gives
// null when its request could not be sent or its answer is of no use, having shown why; a
// CInternetException raised from either is shown by the fetch. The requests stay the source's.
class SignedSource {
 public:
  virtual ~SignedSource() = default;
  // "<file>.sig"; the fetch has read all it needs of it before it asks for the file.
  virtual CHttpFile* SendSidecarRequest() = 0;
  virtual CHttpFile* SendFileRequest() = 0;
};

struct VerifiedFile {
  enum class Outcome {
    RECEIVED,  // `body` holds the file, checked
    FAILED,    // a request failed; shown
    REFUSED,   // the file or its signature was refused; shown, naming the reason
  };
  Outcome outcome = Outcome::FAILED;
  std::string body;
};

// Fetches the signed file at `url` whole (at most `limit` bytes) with its sidecar first, and
// checks it against `keys`, `game` and the serial recorded for that game and kind (recording the
// new one). With no keys nothing is signed: only the file is fetched, and a larger one is still
// refused.
VerifiedFile FetchVerified(SignedSource& source, const std::string& url, uint64_t limit,
                           const std::vector<Ed25519PublicKey>& keys, const std::string& game);

// The whole body of a sent request, at most `limit` bytes; nullopt when it holds more. Read
// failures raise CInternetException as the reads do.
std::optional<std::string> ReadWholeBody(CHttpFile& request, uint64_t limit);

// Checks `data` against its sidecar: signed by one of `keys`, for `game` and `fileName`, not
// expired, and no older than the highest serial accepted before for that game and kind with the
// same key. When all holds, that serial is recorded for its key and OK returned. `got`
// receives the sidecar whenever it parses.
SidecarCheck AcceptSigned(std::string_view sidecarText, std::string_view data,
                          const std::vector<Ed25519PublicKey>& keys, const std::string& game,
                          std::string_view fileName, SignedSidecar* got);

// The error box that names the refused file of `url` and the reason: the game `got` was signed
// for, or the server of `url` when it is behind.
void ShowRefusal(std::string_view url, SidecarCheck reason, const SignedSidecar* got);

// The base name of a URL's path ("patchlist.txt" of ".../patchinfo/patchlist.txt?x").
std::string UrlFileName(std::string_view url);
