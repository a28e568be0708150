/*
 * Fetches bodies and signature sidecars within a size limit and decides whether signed data is
 * accepted. AcceptSigned first has the sidecar checked against the keys, file name, hash and time,
 * then compares its serial with the highest one recorded for the same source. That record is a
 * text file shared by all sources, which RecordSerial rewrites whole. Each failure becomes a
 * Refusal, which ShowRefusal puts into words for the player.
 */
#include "patch/signed_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/files/file_descriptor.h"
#include "platform/message/message_box.h"
#include "res/string_table.h"

namespace {

constexpr unsigned READ_BLOCK = 0x10000;

bool IsSuccessStatus(unsigned status) { return status >= 200 && status < 300; }

Refusal FromCheck(SidecarCheck check) {
  switch (check) {
    case SidecarCheck::OK: return Refusal::NONE;
    case SidecarCheck::MALFORMED: return Refusal::MALFORMED;
    case SidecarCheck::UNKNOWN_KEY: return Refusal::UNKNOWN_KEY;
    case SidecarCheck::BAD_SIGNATURE: return Refusal::BAD_SIGNATURE;
    case SidecarCheck::WRONG_FILE: return Refusal::WRONG_FILE;
    case SidecarCheck::HASH_MISMATCH: return Refusal::HASH_MISMATCH;
    case SidecarCheck::EXPIRED: return Refusal::EXPIRED;
    case SidecarCheck::ROLLBACK: return Refusal::ROLLBACK;
  }
  // A value outside the enumeration still ends in a refusal.
  return Refusal::MALFORMED;
}

unsigned ReasonText(Refusal reason) {
  switch (reason) {
    case Refusal::NONE:
    case Refusal::NO_SIGNATURE: return IDS_REASON_NO_SIGNATURE;
    case Refusal::TOO_LARGE: return IDS_REASON_TOO_LARGE;
    case Refusal::MALFORMED: return IDS_REASON_MALFORMED;
    case Refusal::UNKNOWN_KEY: return IDS_REASON_UNKNOWN_KEY;
    case Refusal::BAD_SIGNATURE: return IDS_REASON_BAD_SIGNATURE;
    case Refusal::WRONG_FILE: return IDS_REASON_WRONG_FILE;
    case Refusal::HASH_MISMATCH: return IDS_REASON_HASH_MISMATCH;
    case Refusal::EXPIRED: return IDS_REASON_EXPIRED;
    case Refusal::ROLLBACK: return IDS_REASON_ROLLBACK;
  }
  return IDS_REASON_MALFORMED;
}

// Every record of the serial file: "<serial> <source>" a line.
std::vector<std::pair<uint64_t, std::string>> ReadSerials() {
  std::vector<std::pair<uint64_t, std::string>> records;
  std::ifstream in(SERIAL_FILE, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long long serial = std::strtoull(line.c_str(), &end, 10);
    // The digits must run right up to the first space, so "12x name" is skipped.
    if (end != line.c_str() + space) continue;
    // Everything after the first space is the source, further spaces included.
    records.emplace_back(serial, line.substr(space + 1));
  }
  return records;
}

}  // namespace

std::optional<std::string> ReadWholeBody(CHttpFile& request, uint64_t limit) {
  const int64_t announced = request.QueryContentLength();
  // Refuses before reading, and so also bounds the reserve below. A length of zero or less says
  // nothing, and the loop's own check decides.
  if (announced > 0 && static_cast<uint64_t>(announced) > limit) return std::nullopt;
  std::string body;
  if (announced > 0) body.reserve(static_cast<size_t>(announced));
  auto block = std::make_unique<char[]>(READ_BLOCK);
  for (;;) {
    const unsigned n = request.Read(block.get(), READ_BLOCK);
    if (n == 0) break;
    // Tested before appending, so the body cannot outgrow the limit, whatever length was
    // announced. With a limit of 100 and 90 bytes held, a block of 10 fits and one of 11 is
    // refused.
    if (body.size() + n > limit) return std::nullopt;
    body.append(block.get(), n);
  }
  return body;
}

std::optional<std::string> ReadSidecar(CHttpFile& request, Refusal& refusal) {
  // The body of an error answer is a page about the error, not a sidecar, so it is not read.
  if (!IsSuccessStatus(request.QueryStatusCode())) {
    refusal = Refusal::NO_SIGNATURE;
    return std::nullopt;
  }
  std::optional<std::string> text = ReadWholeBody(request, SIDECAR_MAX_SIZE);
  if (!text) refusal = Refusal::TOO_LARGE;
  return text;
}

Refusal AcceptSigned(std::string_view sidecarText, std::string_view data,
                     const std::vector<Ed25519PublicKey>& keys, std::string_view fileName,
                     const std::string& source) {
  SignedSidecar sidecar;
  const SidecarCheck check = CheckSidecar(sidecarText, keys, fileName, Sha256Of(data),
                                          static_cast<int64_t>(std::time(nullptr)), &sidecar);
  // The serial is used only after this check has passed, since before that nothing vouches for it.
  if (check != SidecarCheck::OK) return FromCheck(check);
  // An equal serial passes, so the same release can be fetched again: with 7 recorded, 7 and 8 are
  // accepted and 6 is a rollback.
  if (sidecar.serial < RecordedSerial(source)) return Refusal::ROLLBACK;
  // A record that cannot be written only weakens the next run's check; this data is genuine.
  RecordSerial(source, sidecar.serial);
  return Refusal::NONE;
}

void ShowRefusal(std::string_view fileName, Refusal reason) {
  char format[256];
  char because[256];
  LoadString(IDS_SIGNATURE_REFUSED, format, sizeof format);
  LoadString(ReasonText(reason), because, sizeof because);
  // The view need not end in a null character, which "%s" relies on.
  const std::string name(fileName);
  char text[1024];
  std::snprintf(text, sizeof text, format, name.c_str(), because);
  AfxMessageBox(text, MB_OK | MB_ICONERROR);
}

std::string UrlFileName(std::string_view url) {
  // The query goes first because it may hold a slash of its own: "a/list.txt?from=b/c" gives
  // "list.txt".
  url = url.substr(0, url.find_first_of("?#"));
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

uint64_t RecordedSerial(const std::string& source) {
  // A source without a record gives 0, so its first serial is accepted whatever it is.
  uint64_t highest = 0;
  for (const auto& [serial, name] : ReadSerials()) {
    if (name == source && serial > highest) highest = serial;
  }
  return highest;
}

bool RecordSerial(const std::string& source, uint64_t serial) {
  std::ostringstream out;
  bool found = false;
  for (auto& [recorded, name] : ReadSerials()) {
    if (name == source) {
      // Later records of the same source are dropped, which leaves one line for it.
      if (found) continue;
      found = true;
      // A recorded serial is not lowered: with 9 in the file, recording 7 writes 9 again.
      if (recorded > serial) serial = recorded;
      recorded = serial;
    }
    out << recorded << ' ' << name << '\n';
  }
  if (!found) out << serial << ' ' << source << '\n';
  const std::string text = out.str();
  // The process id keeps two runs from writing into the same temporary file.
  const std::string temp = std::string(SERIAL_FILE) + ".tmp-" + std::to_string(getpid());
  FileDescriptor file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.Get() < 0) return false;
  // The data is flushed to disk before the rename, so a crash cannot leave the serial file's name
  // on unwritten contents. If a step fails, the old file stays as it was and the temporary one is
  // removed.
  if (!WriteAll(file.Get(), text.data(), text.size()) || fsync(file.Get()) != 0 ||
      !file.Close() || rename(temp.c_str(), SERIAL_FILE) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}
