#include "patch/download_names.h"

#include <cstdio>

#include "patch/download_folder.h"
#include "platform/inet/internet.h"
#include "platform/text/gbk.h"
#include "platform/text/path_split.h"

std::string DownloadObject(const char* fileUrl) {
  const PathParts parts = SplitPath(fileUrl);
  const std::string downloadUrl = parts.drive + parts.folder + parts.base + parts.extension + ".mz";
  ParsedUrl url;
  AfxParseURL(downloadUrl.c_str(), url);
  return url.object;
}

std::string ObjectRequestPath(const char* fileUrlFormat, const Sha256Digest& object) {
  const std::string hex = ToHex(object.data(), object.size());
  ParsedUrl url;
  AfxParseURL(FormatFileUrl(fileUrlFormat, "objects/" + hex.substr(0, 2) + "/" + hex).c_str(), url);
  return url.object;
}

std::string EntryDownloadObject(const char* fileUrlFormat, const ManifestEntry& entry) {
  if (!entry.object) return DownloadObject(FormatFileUrl(fileUrlFormat, entry.name).c_str());
  return ObjectRequestPath(fileUrlFormat, *entry.object);
}

std::string EntryTempPath(const char* fileUrl, const char* name) {
  const PathParts parts = SplitPath(fileUrl);
  std::optional<std::string> fileName = GbkToUtf8(parts.base + parts.extension);
  if (!fileName || fileName->empty()) return {};
  // Room for the tag within a file name's 255 bytes, cut at a character's start.
  if (fileName->size() > 200) {
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>((*fileName)[cut]) & 0xC0) == 0x80) --cut;
    fileName->resize(cut);
  }
  // FNV-1a over the entry's whole name: short, stable from run to run, and readable beside the
  // file name when someone looks into Temp/.
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  }
  char tag[16];
  std::snprintf(tag, sizeof tag, ".%08x", hash);
  return DOWNLOAD_FOLDER + *fileName + tag;
}

uint64_t DownloadLimit(int32_t compression, uint32_t fileSize) {
  return compression == 0 ? fileSize : uint64_t{fileSize} + fileSize / 4 + 65536;
}
