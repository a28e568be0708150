#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Moves the fuzz target into a fresh folder of its own under the temporary folder (TMPDIR), for
// targets that write files. The folder goes, with everything in it, when the process exits; a
// crash keeps it for a look at what the input left.
inline bool EnterFuzzFolder(const char* prefix) {
  static std::string folder;
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / (std::string(prefix) + "-XXXXXX")).string();
  if (error || mkdtemp(pattern.data()) == nullptr) return false;
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return chdir(folder.c_str()) == 0;
}
