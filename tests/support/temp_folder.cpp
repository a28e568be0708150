/*
 * File helpers for tests, with paths passed as byte strings. TestPath turns those bytes into a
 * native path, and the other helpers go through it, so one name means the same file to each of
 * them. TempFolder owns a unique folder that its destructor removes, and WorkingFolderTest makes
 * such a folder the current one for the length of a test.
 */
#include "tests/support/temp_folder.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/text/gbk.h"

namespace fs = std::filesystem;

std::filesystem::path TestPath(const std::string& bytes) {
#ifdef _WIN32
  try {
    return fs::path(std::u8string(bytes.begin(), bytes.end()));
  } catch (const std::system_error&) {
    // Bytes that are not valid UTF-8 are tried as GBK; when that fails too, the original
    // conversion error goes on to the caller.
    const std::optional<std::string> utf8 = GbkToUtf8(bytes);
    if (!utf8) throw;
    return fs::path(std::u8string(utf8->begin(), utf8->end()));
  }
#else
  return fs::path(bytes);
#endif
}

TempFolder::TempFolder() {
#ifdef _WIN32
  // No mkdtemp there: create_directory is the atomic claim, a name already taken is drawn again.
  std::random_device seed;
  std::mt19937_64 draw(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("patchtest-" + std::to_string(draw()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      const std::u8string utf8 = candidate.u8string();
      path_.assign(utf8.begin(), utf8.end());
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
#else
  std::string pattern = (fs::temp_directory_path() / "patchtest-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Read-only folders made by a test would stop the removal.
  for (auto it = fs::recursive_directory_iterator(TestPath(path_), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so the rights added here come in
    // time for the descent.
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(TestPath(path_), ec);
}

void WorkingFolderTest::SetUp() {
  folder_ = std::make_unique<TempFolder>();
  previous_ = fs::current_path().string();
  fs::current_path(TestPath(folder_->Path()));
}

void WorkingFolderTest::TearDown() {
  // Leave the folder before removing it: Windows does not delete a process's current folder.
  fs::current_path(previous_);
  folder_.reset();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const fs::path p = TestPath(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(TestPath(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  std::error_code ec;
  return fs::exists(fs::symlink_status(TestPath(path), ec));
#else
  return access(path.c_str(), F_OK) == 0;
#endif
}

std::string RawDeflate(const std::string& bytes, int level) {
  z_stream s{};
  // Negative window bits give a raw stream, without zlib header or checksum, with a 32 KB window
  // (2^15).
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // With deflateBound bytes of room a single Z_FINISH call can complete the stream; the surplus is
  // cut off below by total_out.
  std::string out(deflateBound(&s, bytes.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, Z_FINISH);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  return out;
}

std::string ReadWrittenLines(const std::string& path) {
  std::string text;
  // Polls for up to 5 s (250 times 20 ms) until the text ends in a newline, which marks the last
  // line as complete. On timeout the caller gets what is there, perhaps a partial line or nothing.
  for (int i = 0; i < 250; ++i) {
    text = FileExists(path) ? ReadFile(path) : std::string();
    if (!text.empty() && text.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}
