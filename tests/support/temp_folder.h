#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A test that runs in a fresh working folder of its own, as the client runs in the game folder.
class WorkingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& Folder() const { return folder_->Path(); }

 private:
  std::unique_ptr<TempFolder> folder_;
  std::string previous_;
};

// The file that the tests' name `bytes` stands for: the bytes themselves on Linux; on Windows,
// where names are UTF-16, the bytes read as UTF-8, or else as GBK (as the client reads a
// manifest's names). The helpers below and the test server's folders take names through it.
std::filesystem::path TestPath(const std::string& bytes);

// Small file helpers for tests.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The text of the file that a started program writes, once it ends with a line feed: a shell's
// `>>` creates the file before the line is in it. Waits five seconds at most (then the text as
// it is).
std::string ReadWrittenLines(const std::string& path);
// Raw deflate (no header) of `bytes` at the given level.
std::string RawDeflate(const std::string& bytes, int level = 9);
