/*
 * Builds an update host from a release folder: downloads, hash-named objects, packs, deltas,
 * manifest, signature and the records the next build starts from. BuildHost drives it and collects
 * one StateEntry per file, keyed by manifest name, either carried over from the previous build or
 * filled from a compression outcome. Packs, deltas and manifest lines are derived from those
 * entries, so each file needs its entry before these steps begin. Output goes to a staging folder,
 * which is flushed before Publish puts it in place. The helpers throw MkpatchError on failure,
 * which ends the build.
 */
#include "tools/mkpatch/build_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/open_folder.h"
#include "platform/files/whole_file.h"
#include "platform/text/ascii_case.h"
#include "tools/mkpatch/compress_pool.h"
#include "tools/mkpatch/delta_build.h"
#include "tools/mkpatch/host_folder.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/host_state.h"
#include "tools/mkpatch/manifest_text.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/pack_build.h"
#include "tools/mkpatch/release_scan.h"
#include "tools/mkpatch/signing_key.h"
#include "tools/mkpatch/statement.h"

namespace {

// The client reads a download's size as a signed 32-bit number.
constexpr uint64_t MAX_DOWNLOAD_SIZE = INT32_MAX;

// Reads the reason from errno, so it has to be called straight after the operation that failed; a
// call in between may overwrite the value.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

// Checks the status first so that an unusable path and a path to something other than a folder get
// different messages. The resolved path is what BuildHost goes on with, because IsInside compares
// plain text.
std::string ResolveRelease(const std::string& releaseDir) {
  const std::optional<FileStatus> status = StatusOf(releaseDir);
  if (!status) throw MkpatchError(SystemError("cannot use the release folder", releaseDir));
  if (status->kind != FileKind::FOLDER)
    throw MkpatchError("the release folder " + PrintableName(releaseDir) + " is not a folder");
  std::optional<std::string> resolved = ResolvePath(releaseDir);
  if (!resolved) throw MkpatchError(SystemError("cannot use the release folder", releaseDir));
  return std::move(*resolved);
}

// Compares text by whole path components and counts a folder as inside itself. "/srv/rel" holds
// "/srv/rel/a" but not "/srv/release", where the character after the prefix is "e" and not a
// slash. The root needs its own case: its slash is already the prefix, so "/srv" has "s" at the
// position tested.
bool IsInside(const std::string& path, const std::string& folder) {
  return path == folder || folder == "/" ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// A kept download shares the old one's file; where the file system refuses a second link (or
// the file belongs to another user under protected links), it is copied.
void LinkOrCopy(const std::string& from, const std::string& to) {
  // A link that fails for whatever reason falls through to the copy. copy_file without options
  // refuses an existing target, so `to` must not exist yet.
  if (LinkFile(from, to)) return;
  std::error_code error;
  std::filesystem::copy_file(from, to, error);
  if (error) throw MkpatchError("cannot copy " + PrintableName(from) + ": " + error.message());
}

// Makes each parent folder that the manifest names need, since the downloads are later written
// straight to their nested paths.
void CreateFolders(const std::string& staging, const std::vector<ReleaseFile>& files) {
  std::set<std::string> folders;
  for (const auto& file : files) {
    for (size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1)) {
      // Each slash ends one parent: "data/ui/a.png" adds "data" and then "data/ui". The set drops
      // the repeats that files in the same folder produce.
      folders.insert(file.name.substr(0, slash));
    }
  }
  // In sorted order a folder comes before the folders inside it.
  for (const auto& folder : folders) {
    const std::string path = staging + "/" + folder;
    if (!CreateFolder(path, 0777) && errno != EEXIST)
      throw MkpatchError(SystemError("cannot create", path));
  }
}

// The stream is closed before it is tested, because buffered bytes may be written only then; its
// state also keeps an earlier failure to open or write. Binary mode leaves the text unchanged,
// which matters for the manifest: its signature covers the hash of the string in memory.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw MkpatchError(SystemError("cannot write", path));
}

// One flush covers what the build wrote to the staging folder, in place of a flush for each file.
void SyncFileSystem(const std::string& folder) {
  OpenFolder opened;
  if (!opened.Open(folder)) throw MkpatchError(SystemError("cannot open", folder));
  const bool flushed = opened.FlushFileSystem();
  opened.Close();
  if (!flushed) throw MkpatchError(SystemError("cannot flush", folder));
}

// Gives `file` (a download or a delta in the staging folder) its second name under the objects
// folder: a hard link, so the host does not grow. Returns the hash of its bytes. Equal bytes of
// two files are one object.
Sha256Digest LinkObject(const std::string& staging, const std::string& file,
                        std::set<std::string>& folders) {
  // The name comes from the bytes of the file as it now stands on disk, so the file must be
  // completely written before this is called.
  const std::optional<Sha256Digest> hash = Sha256OfFile(file);
  if (!hash) throw MkpatchError(SystemError("cannot read", file));
  const std::string hex = ToHex(hash->data(), hash->size());
  const std::string folder = staging + "/" + std::string(OBJECTS_FOLDER) + "/" + hex.substr(0, 2);
  // `folders` remembers which two-digit folders were handled, across calls, so each is created
  // once at most. A hash starting with "3f" uses the folder "3f", and a second such hash skips
  // CreateFolder. EEXIST counts as success.
  if (folders.insert(folder).second && !CreateFolder(folder, 0777) && errno != EEXIST)
    throw MkpatchError(SystemError("cannot create", folder));
  const std::string object = staging + "/" + ObjectName(hex);
  // An object already there under this name came from a file with the same hash, so nothing needs
  // linking.
  if (!Exists(object)) LinkOrCopy(file, object);
  return *hash;
}

// Every download as an object; the hash of each download's bytes, by manifest name.
std::map<std::string, Sha256Digest> LinkObjects(const std::string& staging,
                                                const std::vector<ReleaseFile>& files,
                                                std::set<std::string>& folders) {
  std::map<std::string, Sha256Digest> objects;
  const std::string root = staging + "/" + std::string(OBJECTS_FOLDER);
  // LinkObject creates only the two-digit folder, so the root has to exist first. The later
  // LinkObject calls for deltas depend on this as well.
  if (!CreateFolder(root, 0777) && errno != EEXIST)
    throw MkpatchError(SystemError("cannot create", root));
  for (const auto& file : files)
    objects[file.name] = LinkObject(staging, staging + "/" + DownloadName(file.name), folders);
  return objects;
}

// The download of `file` from the previous build, when the file is unchanged and the download is
// still there as it was written.
std::optional<StateEntry> KeptDownload(const HostFolder& host, const ReleaseFile& file) {
  // An unchanged file is recognized by its size and last-write time alone; its content is not
  // read, which is what makes a repeated build quick.
  const auto old = host.OldState().find(file.name);
  if (old == host.OldState().end()) return std::nullopt;
  const StateEntry& entry = old->second;
  if (entry.size != file.size || entry.lastWrite != file.lastWrite) return std::nullopt;
  const std::string path = host.Path() + "/" + DownloadName(file.name);
  // Not following links means that a symbolic link in the download's place is not taken for a
  // plain file. A download recorded with 500 bytes but found with 480 is also turned down, and the
  // file is compressed again.
  const std::optional<FileStatus> status = StatusOf(path, Links::DO_NOT_FOLLOW);
  if (!status || status->kind != FileKind::PLAIN || status->size != entry.downloadSize) {
    return std::nullopt;
  }
  return entry;
}

// A kept download recorded before mkpatch hashed files: the file is read once for its hash.
Sha256Digest HashKeptFile(const std::string& path, const ReleaseFile& file) {
  const std::optional<Sha256Digest> hash = Sha256OfFile(path);
  if (!hash) throw MkpatchError(SystemError("cannot read", path));
  // The status is taken after the read and compared with the one from the scan, so a file that was
  // modified in the meantime does not get a hash recorded beside a size and time that belong to
  // other content.
  const std::optional<FileStatus> status = StatusOf(path);
  if (!status || status->size != file.size || status->lastWrite != file.lastWrite) {
    throw MkpatchError(PrintableName(path) + " changed while mkpatch read it; run the build again");
  }
  return *hash;
}

// Keys are compared through their IDs, because that is how a signed sidecar names its signer.
bool Names(const std::vector<Ed25519PublicKey>& keys, const std::string& keyId) {
  for (const auto& key : keys) {
    if (KeyId(key) == keyId) return true;
  }
  return false;
}

// The keys the operator names are those of the clients in players' hands: the signing key's
// own, and the --pub keys. A host last signed by another key means a rotation (clients that
// trust only the old key refuse this build), or the wrong key.
std::vector<std::string> KeyWarnings(const BuildOptions& options,
                                     const std::optional<SignedSidecar>& oldSignature) {
  // Needs options.key to be set. The two checks are independent, so one build can give both
  // warnings.
  std::vector<std::string> warnings;
  const std::string keyId = KeyId(options.key->PublicKey());
  if (!options.namedKeys.empty() && !Names(options.namedKeys, keyId)) {
    warnings.push_back("this build is signed by key " + keyId +
                       ", which no --pub key is: clients built with the --pub keys refuse it");
  }
  // The signing key joins the named ones here, so building again with the same key gives no
  // rotation warning even when no --pub key was passed.
  std::vector<Ed25519PublicKey> named = options.namedKeys;
  named.push_back(options.key->PublicKey());
  if (oldSignature && !Names(named, oldSignature->keyId)) {
    warnings.push_back("the previous build was signed by key " + oldSignature->keyId +
                       ", which this build does not name: clients that trust only that key "
                       "refuse this build. If this is a key rotation, publish a client that "
                       "trusts the new key first; if those clients still trust the old key, "
                       "name it with --pub to silence this");
  }
  return warnings;
}

}  // namespace

// Refusals that need only the folders and the old signature come before the scan, and the staging
// folder is created only once the release is known to hold files.
BuildReport BuildHost(const BuildOptions& options) {
  const std::string release = ResolveRelease(options.releaseDir);
  HostFolder host(options.hostDir);
  // Both directions are tested because the two folders are given independently; the same folder
  // for both is refused too, since IsInside accepts equal paths.
  if (IsInside(host.Path(), release) || IsInside(release, host.Path())) {
    throw MkpatchError("the release folder and the host folder must not lie inside each other");
  }
  // Read before Publish replaces the host's files. It decides the refusal below, the next serial
  // and the warnings at the end.
  const std::optional<SignedSidecar> oldSignature =
      PreviousStatement(host.Path() + "/" + std::string(MANIFEST_FILE));
  if (!options.key && oldSignature && !options.allowUnsigned) {
    throw MkpatchError(
        "the host " + PrintableName(options.hostDir) + " is signed (by key " + oldSignature->keyId +
        "); a build without --key drops the signature, and clients built with trusted keys then "
        "refuse the host. Give --key SECRET, or --unsigned if an unsigned host is meant");
  }
  BuildReport report;
  const std::vector<ReleaseFile> files =
      ScanRelease(release, ReleaseExclusion(options.exclude), &report.leftOut);
  std::sort(report.leftOut.begin(), report.leftOut.end(),
            [](const LeftOutFile& a, const LeftOutFile& b) { return a.path < b.path; });
  // The refusal has an empty path because it concerns the release as a whole.
  if (files.empty())
    throw ReleaseRefused(
        {{"", "the release folder " + PrintableName(release) + " holds no files"}});

  BuildProgress progress;
  progress.filesTotal = files.size();
  for (const auto& file : files) progress.bytesTotal += file.size;
  // The callback is optional, and calling an empty std::function would throw.
  const auto tell = [&] {
    if (options.progress) options.progress(progress);
  };

  const std::string staging = host.CreateStaging();
  CreateFolders(staging, files);

  HostState state;
  // jobs[j] belongs to files[jobFiles[j]], while `changed` is indexed like `files`. With four
  // files of which 0 and 2 are kept, jobFiles is {1, 3} and `changed` is {false, true, false,
  // true}. The loops below depend on this pairing.
  std::vector<CompressJob> jobs;
  std::vector<size_t> jobFiles;
  std::vector<bool> changed(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    const ReleaseFile& file = files[i];
    const std::string target = staging + "/" + DownloadName(file.name);
    const std::optional<StateEntry> kept = options.full ? std::nullopt : KeptDownload(host, file);
    if (kept) {
      LinkOrCopy(host.Path() + "/" + DownloadName(file.name), target);
      state[file.name] = *kept;
      // The hash is filled in now because the delta and manifest steps dereference it without a
      // check.
      if (!kept->hash) state[file.name].hash = HashKeptFile(release + "/" + file.path, file);
      ++report.reused;
      ++progress.filesDone;
      progress.bytesDone += file.size;
      tell();
      continue;
    }
    jobs.push_back({release + "/" + file.path, target, file.size, file.lastWrite});
    jobFiles.push_back(i);
    changed[i] = true;
  }

  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one thread.
  const unsigned threads =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  // CompressFiles reports only its own jobs, so the kept files are added as a fixed base: with 10
  // kept and 3 jobs done, filesDone is 13.
  const size_t keptFiles = progress.filesDone;
  const uint64_t keptBytes = progress.bytesDone;
  const std::vector<CompressOutcome> outcomes =
      CompressFiles(jobs, threads, options.level, [&](size_t jobsDone, uint64_t bytesDone) {
        progress.filesDone = keptFiles + jobsDone;
        progress.bytesDone = keptBytes + bytesDone;
        tell();
      });

  // Oversized downloads are gathered first and thrown together, so the operator sees them all in
  // one run. A download of 2147483647 bytes passes; one byte more is refused.
  std::vector<Refusal> tooBig;
  for (size_t j = 0; j < jobs.size(); ++j) {
    const ReleaseFile& file = files[jobFiles[j]];
    if (outcomes[j].downloadSize > MAX_DOWNLOAD_SIZE) {
      tooBig.push_back({PrintableName(file.path),
                        "its download would be " + std::to_string(outcomes[j].downloadSize) +
                            " bytes; the client reads download sizes of at most 2147483647"});
    }
    // The compression field is 0 for a download stored as a copy and 1 for a deflated one; the
    // manifest line takes it from here.
    state[file.name] = {file.size, file.lastWrite, outcomes[j].downloadSize,
                        outcomes[j].stored ? 0 : 1, outcomes[j].hash};
    ++(outcomes[j].stored ? report.stored : report.compressed);
  }
  if (!tooBig.empty()) throw ReleaseRefused(tooBig);
  // Shared by the downloads here and the deltas further down, so that both know which object
  // folders exist.
  std::set<std::string> objectFolders;
  const std::map<std::string, Sha256Digest> objects = LinkObjects(staging, files, objectFolders);
  std::vector<PackedDownload> packable;
  // From here on, at() finds an entry for each file: kept files got theirs in the first loop, the
  // others in the one after compression.
  for (const auto& file : files) packable.push_back({file.name, state.at(file.name).downloadSize});
  const PackBuild packs = BuildPacks(staging, packable);
  report.packs = packs.packs;
  report.packBytes = packs.bytes;

  std::vector<DeltaFile> deltaFiles;
  for (size_t i = 0; i < files.size(); ++i) {
    const StateEntry& entry = state.at(files[i].name);
    deltaFiles.push_back({files[i].name, release + "/" + files[i].path, files[i].size, changed[i],
                          entry.downloadSize, ToHex(entry.hash->data(), entry.hash->size()),
                          packs.spots.count(files[i].name) > 0});
  }
  // Works from the previous build's state and delta index as well as the new files, so it has to
  // run while the host still holds that build.
  const DeltaBuild deltas =
      BuildDeltas(deltaFiles, host.Path(), host.OldState(), host.OldDeltas(), staging,
                  {options.deltaHistory, options.deltaFraction, options.deltaLevel, threads});
  report.deltas = deltas.made;
  report.deltaBytes = deltas.bytes;

  std::vector<ManifestLine> entries;
  for (const auto& file : files) {
    const StateEntry& entry = state.at(file.name);
    std::vector<std::pair<std::string, uint64_t>> deltaTokens;
    // A delta's file name stays the same when the file changes again from the same base: a
    // cache may hold the earlier build's delta under it. Its content's name never serves other
    // bytes.
    std::vector<Sha256Digest> deltaObjects;
    // deltaTokens and deltaObjects grow together, so the same index in both means the same delta.
    // The index must have an entry for each file, even one without deltas, or at() throws.
    for (const auto& delta : deltas.index.at(file.name).deltas) {
      deltaTokens.emplace_back(delta.baseHash, delta.size);
      deltaObjects.push_back(
          LinkObject(staging, staging + "/" + DeltaName(file.name, delta.baseHash), objectFolders));
    }
    entries.push_back({entry.downloadSize, static_cast<uint32_t>(file.size), file.dosStamp,
                       entry.compression, file.name, *entry.hash, std::move(deltaTokens),
                       objects.at(file.name), std::move(deltaObjects), std::nullopt, 0});
    // A file without a spot in a pack keeps the empty pack and zero offset set just above.
    if (const auto spot = packs.spots.find(file.name); spot != packs.spots.end()) {
      entries.back().pack = spot->second.pack;
      entries.back().packOffset = spot->second.offset;
    }
    report.bytes += file.size;
    report.downloadBytes += entry.downloadSize;
    report.longestName = std::max(report.longestName, file.name.size());
  }
  report.files = files.size();

  // Fixed once, so that the manifest header, the serial and the expiry all start from the same
  // moment.
  const int64_t buildTime =
      options.buildTime ? *options.buildTime : static_cast<int64_t>(time(nullptr));
  const std::string manifest = ManifestText(entries, buildTime);
  WriteText(staging + "/" + std::string(MANIFEST_FILE), manifest);
  if (options.key) {
    SignedSidecar sidecar;
    sidecar.file = MANIFEST_FILE;
    // Hashes the same string that was written above; changing the manifest after this point would
    // break the signature.
    sidecar.sha256 = Sha256Of(manifest);
    sidecar.game = options.game;
    const std::string keyId = KeyId(options.key->PublicKey());
    if (!options.likeDir.empty()) {
      // A mirror of one release says what the first host says, so that a player who moves
      // between them is never taken for one rolled back.
      const SignedSidecar like = LikeStatement(options.likeDir, manifest, *options.key,
                                               options.game, static_cast<int64_t>(time(nullptr)));
      // Serials are compared only under the same key. An old serial of 12 against 10 from the like
      // host is refused, while an equal one is accepted.
      if (oldSignature && oldSignature->keyId == keyId && oldSignature->serial > like.serial) {
        throw MkpatchError(PrintableName(options.hostDir) + " was signed with serial " +
                           std::to_string(oldSignature->serial) + ", above the serial " +
                           std::to_string(like.serial) + " of " + PrintableName(options.likeDir) +
                           ": clients that saw it would take this host for one rolled back");
      }
      sidecar.serial = like.serial;
      sidecar.expires = like.expires;
    } else {
      // Clients refuse a serial below one they accepted with this key.
      sidecar.serial = NextSerial(oldSignature, keyId, buildTime);
      // A build time of 1000 with 600 valid seconds expires at 1600; 0 stands for no expiry.
      sidecar.expires = options.validSeconds > 0 ? buildTime + options.validSeconds : 0;
    }
    const StatementTexts texts = SignStatement(*options.key, sidecar);
    WriteText(staging + "/" + std::string(MANIFEST_STATEMENT_FILE), texts.sidecar);
    WriteText(staging + "/" + std::string(MANIFEST_SIGNATURE_FILE), texts.oldSidecar);
    report.serial = sidecar.serial;
    report.expires = sidecar.expires;
    report.keyId = KeyId(options.key->PublicKey());
  }
  // State and delta index go into the staging folder too, so they are published together with the
  // downloads they describe.
  WriteHostState(staging + "/" + std::string(STATE_FILE), state);
  WriteDeltaIndex(staging + "/" + std::string(DELTA_INDEX_FILE), deltas.index);
  // Has to come after the last write to staging and before Publish; otherwise a crash could leave
  // a published host whose contents never reached the disk.
  SyncFileSystem(staging);
  report.warnings = host.Publish();
  // Runs on the published host, so it must follow Publish. Its problems are added to the report as
  // warnings, since the new build is already in place.
  for (auto& warning : PruneHistory(host.Path(), deltas.index))
    report.warnings.push_back(std::move(warning));
  const auto lists = [&](const char* name) {
    return std::any_of(files.begin(), files.end(),
                       [&](const ReleaseFile& f) { return EqualIgnoringAsciiCase(f.name, name); });
  };
  if (lists(NEW_CLIENT) && !lists(POST_UPDATE_PROGRAM)) {
    report.warnings.push_back(
        "the release holds a new client (patch.exx) but no post-update program (rvq.mpr): "
        "players without one keep the old client; put the rvq.mpr of the client's build beside "
        "patch.exx");
  }
  // Reached only with allowUnsigned, because the same situation without it was refused at the
  // start.
  if (!options.key && oldSignature) {
    report.warnings.push_back(
        "the previous build was signed and this one is not: clients built with "
        "trusted keys refuse it; build again with --key");
  }
  if (options.key) {
    for (auto& warning : KeyWarnings(options, oldSignature)) report.warnings.push_back(warning);
  }
  return report;
}
