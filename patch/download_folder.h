#pragma once

#include <string>

// The folder that downloads are written to, relative to the game folder; the progress dialog
// creates it. A download's file there is named after the base name and extension of its URL.
constexpr const char* DOWNLOAD_FOLDER = "Temp/";

// Whether a native relative path (as ManifestNameToPath gives it) names a file directly in the
// download folder (its name in any case), where a download could be written. Such a target would be
// its own download, and any download of the same base name would overwrite it.
bool IsInDownloadFolder(const std::string& path);
