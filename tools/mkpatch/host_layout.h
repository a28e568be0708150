#pragma once

#include <string>
#include <string_view>

// What an update server's folder holds: the manifest, one download per game file under the
// file's manifest name (GBK bytes, "/" between folders) followed by ".mz", the manifest's
// signature, and mkpatch's record
// of what it built, which a web server may serve but no client asks for.
inline constexpr std::string_view MANIFEST_FILE = "Update.lst";
// The operator's signature of the manifest, when the build was given a key: naming the game,
// and the same without it for clients built before games were named.
inline constexpr std::string_view MANIFEST_STATEMENT_FILE = "Update.lst.sig2";
inline constexpr std::string_view MANIFEST_SIGNATURE_FILE = "Update.lst.sig";
inline constexpr std::string_view STATE_FILE = ".mkpatch-state";
inline constexpr std::string_view DOWNLOAD_SUFFIX = ".mz";

inline std::string DownloadName(std::string_view manifestName) {
  return std::string(manifestName) + std::string(DOWNLOAD_SUFFIX);
}

// Every download is also served as OBJECTS_FOLDER/<first 2 hex digits>/<64 hex digits of the
// SHA-256 of its bytes>: a name that only ever serves those bytes, for caches. It never meets a
// download's name (those end in ".mz") or a delta's (".zd").
inline constexpr std::string_view OBJECTS_FOLDER = "objects";

inline std::string ObjectName(std::string_view hex) {
  return std::string(OBJECTS_FOLDER) + "/" + std::string(hex.substr(0, 2)) + "/" + std::string(hex);
}

// Whether `relative` (a path inside a host folder) is the name of an object.
inline bool IsObjectName(std::string_view relative) {
  const size_t folder = OBJECTS_FOLDER.size();
  if (relative.size() != folder + 1 + 2 + 1 + 64 || relative.substr(0, folder) != OBJECTS_FOLDER ||
      relative[folder] != '/' || relative[folder + 3] != '/' ||
      relative.substr(folder + 1, 2) != relative.substr(folder + 4, 2)) {
    return false;
  }
  for (char c : relative.substr(folder + 4)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
