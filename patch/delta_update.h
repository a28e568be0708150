#pragma once

#include <string>

#include "patch/manifest_entry.h"
#include "platform/files/file_time.h"

class CPatchContext;

// Brings an out-of-date entry up to date from one of its deltas, when the local file is a base
// that one was made against: downloads the delta (the label counting its percentage as for a
// full download), rebuilds the file beside the target from the local one, checks it against
// the entry's hash, and puts it in place with the entry's time. True when the file was
// installed. False when no delta applies or anything fails; the local file is then as it was
// and the caller takes the full download. Never changes `state` and never shows anything.
// `name` is the caller's name buffer, as for DownloadFile.
bool UpdateFromDelta(CPatchContext& context, const ManifestEntry& entry, const std::string& fileUrl,
                     const char* name, FileTime fileTime);
