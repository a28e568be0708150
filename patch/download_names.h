#pragma once

#include <cstdint>
#include <string>

#include "patch/manifest_entry.h"

// Downloads of at most this size are received in memory and installed from there; they never
// touch Temp/. Larger ones stream to Temp/ and can be resumed. A small download broken off is
// fetched again whole, which costs at most this much twice.
constexpr int32_t SMALL_DOWNLOAD = 1 << 20;

// The request path of an entry's download: its file URL followed by ".mz", split as a URL is.
std::string DownloadObject(const char* fileUrl);

// The request path of the object whose bytes hash to `object`: "objects/" + the first two hex
// digits + "/" + all 64, in the update server's folder.
std::string ObjectRequestPath(const char* fileUrlFormat, const Sha256Digest& object);

// The request path of an entry's download: under its content's name ("objects/" + the first
// two hex digits + "/" + all 64) when the manifest gives that name's hash, else DownloadObject
// of its file URL. The only choice of where a download comes from.
std::string EntryDownloadObject(const char* fileUrlFormat, const ManifestEntry& entry);

// The temporary file of an entry in Temp/: its file name, then a tag made from the whole name,
// so that entries with equal file names in different folders never share a partial download.
// Empty when the file name cannot be turned into a path.
std::string EntryTempPath(const char* fileUrl, const char* name);

// The most that a download can hold for an entry. A stored file is its own bytes. A deflate
// stream is at most a little longer than what it unpacks to, even for data that does not
// compress (stored blocks cost 5 bytes in 65535), so a quarter more is beyond any encoder. A
// longer body is not this file; an endless one would fill the player's disk.
uint64_t DownloadLimit(int32_t compression, uint32_t fileSize);
