/*
 * Makes deltas that turn earlier versions of a changed file into its new one, and manages the
 * folder that keeps those versions. BuildDeltas unpacks the download the old host served, adds
 * older versions from the history folder, writes the deltas into staging and returns the new
 * index. It then keeps the served download in the history for later builds, so it must run while
 * the old host still has its downloads. PruneHistory takes an index and removes the history files
 * it no longer names.
 */
#include "tools/mkpatch/delta_build.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

#include "platform/crypto/sha256.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/folder_reader.h"
#include "platform/files/mapped_file.h"
#include "platform/files/whole_file.h"
#include "tools/mkpatch/delta_maker.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

std::string HashText(std::string_view data) {
  Sha256 hash;
  hash.Update(data.data(), data.size());
  const Sha256Digest digest = hash.Final();
  return ToHex(digest.data(), digest.size());
}

// A release file mapped for reading.
class Mapping {
 public:
  explicit Mapping(const std::string& path) {
    if (!file_.MapForReading(path, false)) throw MkpatchError(SystemError("cannot read", path));
  }
  std::string_view View() const { return {static_cast<const char*>(file_.Data()), file_.Size()}; }

 private:
  MappedFile file_;
};

// The file a download unpacks to; nullopt when it is missing or does not unpack.
std::optional<std::string> Unpack(const std::string& path, int32_t compression) {
  // A stored download is the file itself, and no listed file is larger than 4 GiB.
  if (compression == 0) return ReadWholeFile(path, UINT32_MAX);
  FileDescriptor file(OpenFile(path, OpenMode::READ));
  if (!file.Valid()) return std::nullopt;
  constexpr size_t BLOCK = 1 << 16;
  auto in = std::make_unique<unsigned char[]>(BLOCK);
  std::string out;
  z_stream stream{};
  // Negative window bits mean a raw deflate stream, without zlib header or checksum, so a damaged
  // download can unpack without an error; UnpackHistory compares the hash for that reason.
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  auto block = std::make_unique<unsigned char[]>(BLOCK);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const int64_t n = ReadBlock(file.Get(), in.get(), BLOCK);
    // The input ended, or failed, before the stream did: a cut-off download counts as one that
    // does not unpack.
    if (n <= 0) return std::nullopt;
    stream.next_in = in.get();
    stream.avail_in = static_cast<uInt>(n);
    while (stream.avail_in > 0 && rc != Z_STREAM_END) {
      stream.next_out = block.get();
      stream.avail_out = BLOCK;
      rc = inflate(&stream, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
      out.append(reinterpret_cast<const char*>(block.get()), BLOCK - stream.avail_out);
    }
  }
  return out;
}

// History files are named by the version's hash and its download's compression.
std::string HistoryName(const std::string& hash, int32_t compression) {
  return hash + (compression == 0 ? ".0" : ".1");
}

// The index records hashes but not how a version was compressed, so both names are tried. Content
// that does not match its hash is treated as missing.
std::optional<std::string> UnpackHistory(const std::string& history, const std::string& hash) {
  for (int32_t compression : {1, 0}) {
    if (auto content = Unpack(history + "/" + HistoryName(hash, compression), compression)) {
      if (HashText(*content) == hash) return content;
    }
  }
  return std::nullopt;
}

// Keeps the download as it is, still compressed, which is why the copy reads it with compression
// 0. A hard link costs no space but shares the bytes: changing the download in place would change
// the kept version too.
void KeepInHistory(const std::string& history, const std::string& download, const std::string& hash,
                   int32_t compression) {
  if (!CreateFolder(history, 0700) && errno != EEXIST)
    throw MkpatchError(SystemError("cannot create", history));
  const std::string kept = history + "/" + HistoryName(hash, compression);
  if (Exists(kept)) return;
  if (LinkFile(download, kept)) return;
  // Another file system or no links: a copy written whole, so a version in the history is
  // always whole.
  std::optional<std::string> bytes = Unpack(download, 0);
  if (!bytes) throw MkpatchError(SystemError("cannot read", download));
  if (!WriteFileReplacing(kept, *bytes, 0600)) {
    throw MkpatchError(SystemError("cannot write", kept));
  }
}

void WriteDelta(const std::string& path, const std::string& frame) {
  FileDescriptor out(OpenFile(path, OpenMode::WRITE_NEW));
  // The close comes last in the chain and is checked as well, since a write error may show only
  // there.
  if (!out.Valid() || !WriteAll(out.Get(), frame.data(), frame.size()) || !out.Close()) {
    throw MkpatchError(SystemError("cannot write", path));
  }
}

}  // namespace

// Puts the history beside the host folder, not in it: "/srv/site" gives
// "/srv/.site.delta-history", and "site" gives "./.site.delta-history".
std::string HistoryFolder(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : hostPath.substr(0, slash);
  const std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  return parent + "/." + base + ".delta-history";
}

// Every file gets an index entry with its hash; packed files get nothing more. A changed file
// without a usable served version starts with no earlier versions, so pruning by the new index
// drops its old ones.
DeltaBuild BuildDeltas(const std::vector<DeltaFile>& files, const std::string& oldHost,
                       const HostState& oldState, const DeltaIndex& oldIndex,
                       const std::string& staging, const DeltaOptions& options) {
  const std::string history = HistoryFolder(oldHost);
  const unsigned versions = std::min(options.history, MAX_DELTA_HISTORY);
  const int level = options.level != 0 ? options.level : DELTA_LEVEL;
  DeltaBuild build;
  for (const DeltaFile& file : files) {
    const auto old = oldIndex.find(file.name);
    FileVersions& entry = build.index[file.name];
    entry.hash = file.hash;
    if (file.packed) continue;
    if (!file.changed) {
      // No deltas are made for an unchanged file, but its earlier versions carry over, or pruning
      // would remove them before its next change.
      if (old != oldIndex.end()) entry.earlier = old->second.earlier;
      continue;
    }
    const auto served = oldState.find(file.name);
    if (versions == 0 || served == oldState.end()) continue;

    // The version the host served until now is its download there.
    const std::string download = oldHost + "/" + DownloadName(file.name);
    std::optional<std::string> previous = Unpack(download, served->second.compression);
    if (!previous) continue;
    const std::string previousHash = HashText(*previous);
    // Written again with the same content (--full, or only touched): nobody needs a delta.
    if (previousHash == entry.hash) {
      if (old != oldIndex.end()) entry.earlier = old->second.earlier;
      continue;
    }
    const Mapping target(file.source);
    // Checked before any delta is made: one built from other bytes would not lead to the content
    // whose hash the index gives.
    if (target.View().size() != file.size || HashText(target.View()) != file.hash) {
      throw MkpatchError(PrintableName(file.source) +
                         " changed during the build; run the build again");
    }
    // Newest first. Only the served version has its content yet; the others are loaded one at a
    // time in the loop below.
    std::vector<std::pair<std::string, std::optional<std::string>>> bases;
    bases.emplace_back(previousHash, std::move(previous));
    if (old != oldIndex.end()) {
      for (const auto& hash : old->second.earlier) {
        if (bases.size() >= versions) break;
        // A version can return: a file that went A, B, A and now C has A both as the served
        // version and among the earlier ones.
        const bool seen =
            std::any_of(bases.begin(), bases.end(), [&](const auto& b) { return b.first == hash; });
        if (!seen) bases.emplace_back(hash, std::nullopt);
      }
    }
    // The largest delta worth making, as a share of the full download; the cast rounds down, so
    // 0.5 of 1001 bytes gives 500.
    const uint64_t limit =
        static_cast<uint64_t>(options.fraction * static_cast<double>(file.downloadSize));
    for (auto& [hash, content] : bases) {
      if (!content) content = UnpackHistory(history, hash);
      // A version lost from the history gets no delta and is not listed again, so later builds
      // stop looking for it.
      if (!content) continue;
      // The next build makes deltas from this version too, one place further back.
      if (entry.earlier.size() + 1 < versions) entry.earlier.push_back(hash);
      std::optional<std::string> frame =
          MakeDelta(*content, target.View(), level, options.threads, limit);
      // Frees the old version before the next is loaded, so their contents do not pile up in
      // memory.
      content.reset();
      if (!frame) continue;
      WriteDelta(staging + "/" + DeltaName(file.name, hash), *frame);
      entry.deltas.push_back({hash, frame->size()});
      ++build.made;
      build.bytes += frame->size();
    }
    if (!entry.earlier.empty())
      KeepInHistory(history, download, previousHash, served->second.compression);
  }
  return build;
}

// Removes whatever the index does not name, so nothing else should be put in this folder. A
// history that cannot be opened gives no warnings, and a file that cannot be removed gives one
// without stopping the rest.
std::vector<std::string> PruneHistory(const std::string& hostPath, const DeltaIndex& index) {
  const std::string history = HistoryFolder(hostPath);
  std::set<std::string> kept;
  for (const auto& [name, versions] : index) {
    for (const auto& hash : versions.earlier) {
      // Both names are kept because the index does not say which compression the version has.
      kept.insert(HistoryName(hash, 0));
      kept.insert(HistoryName(hash, 1));
    }
  }
  std::vector<std::string> stale;
  {
    // The names are collected first and the files removed after the reader is gone, so the folder
    // does not change while it is being listed.
    FolderReader dir;
    if (!dir.Open(history)) return {};
    std::string name;
    while (dir.Next(name)) {
      if (!kept.count(name)) stale.push_back(name);
    }
  }
  std::vector<std::string> warnings;
  for (const auto& name : stale) {
    if (!RemoveFile(history + "/" + name))
      warnings.push_back(SystemError("cannot remove", history + "/" + name));
  }
  return warnings;
}
