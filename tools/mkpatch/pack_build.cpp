/*
 * Joins small downloads into larger pack objects and records where each one lies. BuildPacks
 * appends downloads in the order given to one open pack, and ClosePack writes it under the name of
 * its hash and starts an empty one.
 */
#include "tools/mkpatch/pack_build.h"

#include <cerrno>
#include <cstring>

#include "platform/files/file_ops.h"
#include "platform/files/whole_file.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

struct OpenPack {
  std::string bytes;
  std::vector<std::pair<std::string, uint64_t>> members;  // name, offset
};

void ClosePack(const std::string& staging, OpenPack& open, PackBuild& build) {
  // A pack with a single member is dropped, and that download gets no spot. The final call may
  // also come with an empty pack.
  if (open.members.size() >= 2) {
    const Sha256Digest hash = Sha256Of(open.bytes);
    const std::string hex = ToHex(hash.data(), hash.size());
    const std::string folder = staging + "/" + std::string(OBJECTS_FOLDER) + "/" + hex.substr(0, 2);
    if (!CreateFolder(folder, 0777) && errno != EEXIST)
      throw MkpatchError("cannot create " + PrintableName(folder) + ": " + std::strerror(errno));
    const std::string path = staging + "/" + ObjectName(hex);
    // The name is the hash of the content, so a file already there is kept.
    if (!Exists(path) && !WriteFileReplacing(path, open.bytes))
      throw MkpatchError("cannot write " + PrintableName(path) + ": " + std::strerror(errno));
    // Spots are recorded only once the pack is in place.
    for (const auto& [name, offset] : open.members) build.spots[name] = {hash, offset};
    ++build.packs;
    build.bytes += open.bytes.size();
  }
  open = OpenPack();
}

}  // namespace

PackBuild BuildPacks(const std::string& staging, const std::vector<PackedDownload>& downloads) {
  PackBuild build;
  OpenPack open;
  for (const auto& download : downloads) {
    if (download.size == 0 || download.size > PACKED_DOWNLOAD) continue;
    const std::string path = staging + "/" + DownloadName(download.name);
    // The extra byte lets a file that grew just past the limit be read and then reported as
    // changed.
    const std::optional<std::string> bytes = ReadWholeFile(path, PACKED_DOWNLOAD + 1);
    if (!bytes)
      throw MkpatchError("cannot read " + PrintableName(path) + ": " + std::strerror(errno));
    if (bytes->size() != download.size)
      throw MkpatchError(PrintableName(path) + " changed while mkpatch packed it");
    // The offset is the pack's size before appending: downloads of 300 and 500 bytes lie at 0 and
    // 300.
    open.members.emplace_back(download.name, open.bytes.size());
    open.bytes += *bytes;
    // Checked after appending, so a pack may exceed PACK_BYTES, but by less than PACKED_DOWNLOAD.
    if (open.bytes.size() >= PACK_BYTES) ClosePack(staging, open, build);
  }
  ClosePack(staging, open, build);
  return build;
}
