#pragma once

#include <string>

#include "platform/files/file_handle.h"

// The folder that downloads are written to, relative to the game folder; the progress dialog
// creates it. A download's file there is named after the base name and extension of its URL.
constexpr const char* DOWNLOAD_FOLDER = "Temp/";

// Whether a native relative path (as ManifestNameToPath gives it) names a file directly in the
// download folder (its name in any case), where a download could be written. Such a target would be
// its own download, and any download of the same base name would overwrite it.
bool IsInDownloadFolder(const std::string& path);

// Whether the download folder is a symbolic link. Nothing of the client's is written there then,
// and nothing there is removed: a link planted in its place (by another program, or by an archive
// unpacked into the game folder) would take the downloads, and the clean-up, to its target.
bool DownloadFolderIsLink();

// A download's file in the download folder, created new for writing: whatever has the name (a
// download left behind, or a link to a file elsewhere) loses it first and is never written to.
// Invalid, errno telling why, when the name cannot be had or a part of the path is a link.
FileHandle CreateDownloadFile(const std::string& path);
// A download's file from an earlier attempt, reopened for writing to continue it: only a plain
// file with no other name, reached through no link. Invalid otherwise.
FileHandle ReopenDownloadFile(const std::string& path);

// Whether `name` (a name in the download folder, no folder part) is of a kind the client writes
// there: "FILE.XXXXXXXX" (8 hex digits, an entry's download), the same with ".resume" (what lets
// it be continued), or "FILE.XXXXXXXXXXXXXXXX.zd" (16 hex digits, a delta). The clean-up of the
// folder removes nothing else.
bool IsDownloadFileName(const std::string& name);
