#include "trust/serial_record.h"

#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/files/whole_file.h"

namespace {

// Far more than the few sources a client ever signs for; a larger file is not ours.
constexpr size_t MAX_RECORD_SIZE = size_t{1} << 20;

std::vector<std::pair<uint64_t, std::string>> ReadSerials() {
  std::vector<std::pair<uint64_t, std::string>> records;
  const std::optional<std::string> text = ReadWholeFile(SERIAL_FILE, MAX_RECORD_SIZE);
  if (!text) return records;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long long serial = std::strtoull(line.c_str(), &end, 10);
    if (end != line.c_str() + space) continue;
    records.emplace_back(serial, line.substr(space + 1));
  }
  return records;
}

}  // namespace

uint64_t RecordedSerial(const std::string& source) {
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
      if (found) continue;
      found = true;
      if (recorded > serial) serial = recorded;
      recorded = serial;
    }
    out << recorded << ' ' << name << '\n';
  }
  if (!found) out << serial << ' ' << source << '\n';
  return WriteFileReplacing(SERIAL_FILE, out.str());
}
