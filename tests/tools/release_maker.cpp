#include "tests/tools/release_maker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScopedChinaTime::ScopedChinaTime() {
  if (const char* tz = std::getenv("TZ")) {
    previous_ = tz;
    hadPrevious_ = true;
  }
  setenv("TZ", "CST-8", 1);
  tzset();
}

ScopedChinaTime::~ScopedChinaTime() {
  if (hadPrevious_) {
    setenv("TZ", previous_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

int64_t ChinaTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<int64_t>(timegm(&fields)) - 8 * 3600;
}

int32_t DosStamp(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return static_cast<int32_t>((date << 16) | time);
}

void SetLastWrite(const std::string& path, int64_t unixSeconds, long nanoseconds) {
  timespec times[2] = {{static_cast<time_t>(unixSeconds), nanoseconds},
                       {static_cast<time_t>(unixSeconds), nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("utimensat " + path);
}

void WriteFileAt(const std::string& path, const std::string& bytes, int64_t unixSeconds,
                 long nanoseconds) {
  WriteFile(path, bytes);
  SetLastWrite(path, unixSeconds, nanoseconds);
}

void WriteCompressibleFile(const std::string& path, uint64_t size) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::mt19937 rng(5);
  std::string page(4096, '\0');
  for (auto& c : page) c = static_cast<char>(' ' + rng() % 64);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  for (uint64_t written = 0, n = 0; written < size;) {
    block.clear();
    // Enough pages per write to keep the loop cheap under sanitizers.
    for (int i = 0; i < 64; ++i, ++n) {
      std::string varied = page;
      varied[n % page.size()] = static_cast<char>('a' + n % 26);
      varied[(n * 31) % page.size()] = static_cast<char>('A' + (n / 26) % 26);
      block += varied;
    }
    const uint64_t take = std::min<uint64_t>(block.size(), size - written);
    out.write(block.data(), static_cast<std::streamsize>(take));
    written += take;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

bool SameContents(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::string ba(1 << 20, '\0');
  std::string bb(1 << 20, '\0');
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (ba.compare(0, static_cast<size_t>(fa.gcount()), bb, 0, static_cast<size_t>(fb.gcount())) !=
        0)
      return false;
    if (fa.gcount() == 0) return true;
  }
}

std::map<std::string, FileIdentity> Snapshot(const std::string& root) {
  std::map<std::string, FileIdentity> snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0) throw std::runtime_error("lstat");
    FileIdentity identity;
    identity.inode = st.st_ino;
    identity.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    snapshot[fs::relative(entry.path(), root).string()] = identity;
  }
  return snapshot;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
