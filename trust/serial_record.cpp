/*
 * Keeps the highest accepted serials in a small text file. Both public functions read the whole
 * file through ReadRecords and match on game, key ID and kind together; nothing is cached between
 * calls. RecordSerial then writes all the lines back, so a line that ReadRecords skipped is gone
 * afterwards.
 */
#include "trust/serial_record.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/files/whole_file.h"
#include "trust/signed_sidecar.h"

namespace {

// Far more than the few games and keys a client ever signs for; a larger file is not ours.
constexpr size_t MAX_RECORD_SIZE = size_t{1} << 20;

struct Record {
  uint64_t serial = 0;
  std::string game;
  std::string keyId;
  std::string kind;
};

std::vector<Record> ReadRecords() {
  std::vector<Record> records;
  const std::optional<std::string> text = ReadWholeFile(SERIAL_FILE, MAX_RECORD_SIZE);
  if (!text) return records;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string serial;
    Record record;
    std::string rest;
    // Exactly four fields. A line of the older two-field form fails here, and so does one with a
    // fifth.
    if (!(fields >> serial >> record.game >> record.keyId >> record.kind) || fields >> rest) {
      continue;
    }
    char* end = nullptr;
    // strtoull would also take a sign or stop at the first letter, hence the checks on the first
    // character and on `end`. A number too large comes back as the type's maximum, which the limit
    // check refuses.
    record.serial = std::strtoull(serial.c_str(), &end, 10);
    // A serial no signer may give is no record of ours.
    if (end != serial.c_str() + serial.size() || serial[0] < '0' || serial[0] > '9' ||
        record.serial >= SERIAL_LIMIT) {
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

std::string SerialKind(std::string_view fileName) {
  return fileName == "Update.lst" ? "manifest" : "lists";
}

uint64_t RecordedSerial(const std::string& game, const std::string& keyId,
                        const std::string& kind) {
  uint64_t highest = 0;
  for (const Record& record : ReadRecords()) {
    if (record.game == game && record.keyId == keyId && record.kind == kind) {
      highest = std::max(highest, record.serial);
    }
  }
  return highest;
}

bool RecordSerial(const std::string& game, const std::string& keyId, const std::string& kind,
                  uint64_t serial) {
  std::ostringstream out;
  bool found = false;
  for (Record& record : ReadRecords()) {
    if (record.game == game && record.keyId == keyId && record.kind == kind) {
      if (found) continue;
      found = true;
      // A lower serial changes nothing: 700 on record and 500 given stays 700.
      record.serial = std::max(record.serial, serial);
    }
    out << record.serial << ' ' << record.game << ' ' << record.keyId << ' ' << record.kind << '\n';
  }
  // The first serial for this game, key and kind gets a new line at the end.
  if (!found) out << serial << ' ' << game << ' ' << keyId << ' ' << kind << '\n';
  return WriteFileReplacing(SERIAL_FILE, out.str());
}
