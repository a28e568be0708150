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
