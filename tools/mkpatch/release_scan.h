#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/exact_time.h"
#include "tools/mkpatch/release_exclusion.h"

// One file of a release, as the manifest will list it.
struct ReleaseFile {
  std::string path;  // under the release folder, as on disk (UTF-8, "/" between folders)
  std::string name;  // manifest name: GBK bytes, "/" between folders
  uint64_t size = 0;
  ExactTime lastWrite;
  uint32_t dosStamp = 0;  // last write in local time, as the manifest carries it
};

// The client's own new version, and the program that puts it in place after the client ends.
inline constexpr const char* NEW_CLIENT = "patch.exx";
inline constexpr const char* POST_UPDATE_PROGRAM = "rvq.mpr";

// Every regular file under `releaseDir` (links to files followed), in manifest order: by the
// bytes of their names, except that the post-update program "rvq.mpr" and the client's own new
// version "patch.exx" come first, in that order, so that an outdated client gets the program
// that replaces it, then replaces itself, before it looks at anything else. Throws
// ReleaseRefused naming every file the client cannot be given, MkpatchError when a folder cannot
// be read. What `exclusion` leaves out is neither listed nor checked; each of its files (those of
// a left-out folder too) goes into `leftOut`, in the order met.
std::vector<ReleaseFile> ScanRelease(const std::string& releaseDir,
                                     const ReleaseExclusion& exclusion = ReleaseExclusion(),
                                     std::vector<LeftOutFile>* leftOut = nullptr);
