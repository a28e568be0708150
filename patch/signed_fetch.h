#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/signed_sidecar.h"
#include "platform/inet/internet.h"

// Why a signed file was refused; each has its own text for the player.
enum class Refusal {
  NONE,
  NO_SIGNATURE,   // the sidecar could not be had (missing, an error page)
  TOO_LARGE,      // the file or its sidecar is larger than any genuine one
  MALFORMED,
  UNKNOWN_KEY,
  BAD_SIGNATURE,
  WRONG_FILE,
  HASH_MISMATCH,
  EXPIRED,
  ROLLBACK,       // older than what was accepted from the same place before
};

constexpr uint64_t MAX_MANIFEST_SIZE = uint64_t{64} << 20;
constexpr uint64_t MAX_LIST_SIZE = uint64_t{1} << 20;
// The client's record of the highest serial accepted per signed source, in the game folder.
constexpr const char* SERIAL_FILE = "patchsig.inf";

// The whole body of a sent request, at most `limit` bytes; nullopt when it holds more. Read
// failures raise CInternetException as the reads do.
std::optional<std::string> ReadWholeBody(CHttpFile& request, uint64_t limit);

// The sidecar of a sent request for "<file>.sig": nullopt (with `refusal` set) when the answer
// is an error or too large.
std::optional<std::string> ReadSidecar(CHttpFile& request, Refusal& refusal);

// Checks `data` against its sidecar: signed by one of `keys`, for `fileName`, not expired, and
// no older than the highest serial accepted before for `source` (a URL). When all holds, that
// serial is recorded for `source` and NONE returned.
Refusal AcceptSigned(std::string_view sidecarText, std::string_view data,
                     const std::vector<Ed25519PublicKey>& keys, std::string_view fileName,
                     const std::string& source);

// The error box that names the refused file and the reason.
void ShowRefusal(std::string_view fileName, Refusal reason);

// The base name of a URL's path ("patchlist.txt" of ".../patchinfo/patchlist.txt?x").
std::string UrlFileName(std::string_view url);

// The highest serial recorded for `source`; 0 when there is none. Records a higher one,
// replacing the whole file at once (a cut leaves the old record, never half a new one).
uint64_t RecordedSerial(const std::string& source);
bool RecordSerial(const std::string& source, uint64_t serial);
