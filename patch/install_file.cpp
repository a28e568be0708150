#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/patch_context.h"
#include "patch/download_folder.h"
#include "patch/file_hasher.h"
#include "patch/install_scope.h"
#include "patch/leftover_files.h"
#include "patch/partial_file.h"
#include "platform/files/durable_renamer.h"
#include "platform/files/file_control.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/manifest_path.h"
#include "platform/files/program_file.h"
#include "platform/files/sequential_writer.h"
#include "platform/text/path_split.h"

namespace {

constexpr size_t BLOCK_SIZE = 32768;

// A file that is gone from its folder is freed at its last close: its cached pages dropped and
// its blocks given back, about 0.3 s for 512 MiB here. For a large file that close is left to a
// thread of its own, and the worker goes on with the next file.
constexpr uint64_t RELEASE_LATER_SIZE = uint64_t{8} << 20;

// Files from this size on get their blocks reserved before they are written.
constexpr uint32_t RESERVE_FROM = uint32_t{1} << 20;

// The two blocks an install reads and inflates through: one pair for each thread that installs,
// kept for its life. Taken for each file, the 64 KiB were zeroed and went through the allocator
// for every small file too.
unsigned char* InstallBlocks() {
  thread_local const std::unique_ptr<unsigned char[]> blocks =
      std::make_unique_for_overwrite<unsigned char[]>(2 * BLOCK_SIZE);
  return blocks.get();
}

// The programs that the client itself starts, by their path in the game folder.
bool IsStartedByClient(const std::string& target) {
  return target == "kelda_login.mpr" || target == "patch.exx" || target == "rvq.mpr";
}

}  // namespace

// Where a download is installed from: its temporary file, or memory.
class InstallSource {
 public:
  virtual ~InstallSource() = default;
  // Called once, inside the install, before the first read.
  virtual bool Open() { return true; }
  // Up to `size` bytes; 0 at the end, -1 on error.
  virtual int64_t Read(unsigned char* buffer, size_t size) = 0;
};

namespace {

class FileSource : public InstallSource {
 public:
  explicit FileSource(const char* path) : path_(path) {}
  bool Open() override {
    file_.emplace(OpenFile(path_, OpenMode::READ));
    return file_->Valid();
  }
  int64_t Read(unsigned char* buffer, size_t size) override {
    return ReadBlock(file_->Get(), buffer, size);
  }
  FileDescriptor& File() { return *file_; }

 private:
  const char* path_;
  std::optional<FileDescriptor> file_;
};

class MemorySource : public InstallSource {
 public:
  explicit MemorySource(const std::string& data) : data_(data) {}
  int64_t Read(unsigned char* buffer, size_t size) override {
    const size_t n = std::min(size, data_.size() - offset_);
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return static_cast<int64_t>(n);
  }

 private:
  const std::string& data_;
  size_t offset_ = 0;
};

// Copies the stored bytes; true when the copy holds exactly `fileSize` bytes.
// What is written also goes into `digest` when there is one.
bool CopyStored(InstallSource& in, FileHandle fd, uint32_t fileSize, unsigned char* block,
                FileHasher* digest, bool flushed) {
  // A copy comes faster than the disk takes it: the page cache's writeback keeps up best.
  SequentialWriter out(fd, fileSize, SequentialWriter::Source::Fast, flushed);
  uint64_t total = 0;
  for (;;) {
    unsigned char* at = digest != nullptr ? digest->Room(BLOCK_SIZE, block) : block;
    int64_t n = in.Read(at, BLOCK_SIZE);
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > fileSize) return false;
    if (!out.Write(at, static_cast<size_t>(n))) return false;
    if (digest != nullptr) digest->Produced(at, static_cast<size_t>(n));
  }
  return total == fileSize && out.Finish();
}

// Inflates a raw deflate stream; true when it ends properly and gives exactly `fileSize` bytes.
bool InflateStream(InstallSource& in, FileHandle fd, uint32_t fileSize, unsigned char* inBlock,
                   unsigned char* outBlock, FileHasher* digest, bool flushed) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  struct StreamEnd {
    z_stream* s;
    ~StreamEnd() { inflateEnd(s); }
  } streamEnd{&stream};

  int64_t n = in.Read(inBlock, BLOCK_SIZE);
  if (n < 0) return false;
  // An entry of compressed size 0 is downloaded without reading the body: its empty download
  // is the empty file, not a stream that lost its end.
  if (n == 0) return fileSize == 0;
  stream.next_in = inBlock;
  stream.avail_in = static_cast<uInt>(n);
  // Inflating is slower than the disk: the writer keeps the page cache's cost off this thread.
  SequentialWriter out(fd, fileSize, SequentialWriter::Source::Slow, flushed);
  uint64_t total = 0;
  int rc;
  do {
    unsigned char* at =
        digest != nullptr ? digest->Room(BLOCK_SIZE, outBlock) : out.Room(BLOCK_SIZE, outBlock);
    stream.next_out = at;
    stream.avail_out = BLOCK_SIZE;
    rc = inflate(&stream, Z_SYNC_FLUSH);
    const size_t produced = BLOCK_SIZE - stream.avail_out;
    if (produced > 0) {
      total += produced;
      // A stream that grows past its announced size is not the file: stop at once.
      if (total > fileSize) return false;
      if (!out.Write(at, produced)) return false;
      if (digest != nullptr) digest->Produced(at, produced);
    }
    if (stream.avail_in == 0 && rc == Z_OK) {
      n = in.Read(inBlock, BLOCK_SIZE);
      if (n < 0) return false;
      stream.next_in = inBlock;
      stream.avail_in = static_cast<uInt>(n);
    }
  } while (rc == Z_OK);
  return rc == Z_STREAM_END && total == fileSize && out.Finish();
}

// The file name the way the old program's case-blind comparison saw it: ASCII letters only.
bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

int CPatchContext::InstallFile(const char* tempFile, char* name, FileTime fileTime,
                               int32_t compression, uint32_t fileSize,
                               const Sha256Digest* expectedHash) {
  FileSource source(tempFile);
  const int installed = Install(source, name, fileTime, compression, fileSize, expectedHash);
  // The download's name goes now; a large one's blocks with its last close, on a thread of
  // its own.
  if (installed == 1) {
    RemoveAndClose(tempFile, source.File().Release(), fileSize >= RELEASE_LATER_SIZE);
  }
  return installed;
}

int CPatchContext::InstallFromMemory(const std::string& download, char* name, FileTime fileTime,
                                     int32_t compression, uint32_t fileSize,
                                     const Sha256Digest* expectedHash) {
  MemorySource source(download);
  return Install(source, name, fileTime, compression, fileSize, expectedHash);
}

int CPatchContext::Install(InstallSource& source, char* name, FileTime fileTime,
                           int32_t compression, uint32_t fileSize,
                           const Sha256Digest* expectedHash) {
  // A client with trusted keys writes only files whose signed hash it was given.
  if (options.Signed() && expectedHash == nullptr) return 0;
  // A name that could reach outside the game folder is never written.
  std::optional<std::string> target = ManifestNameToPath(name);
  if (!target || IsInDownloadFolder(*target)) return 0;
  InstallScope scope(*installs);
  if (!scope.Allowed()) return 0;

  const size_t slash = target->rfind('/');
  if (slash != std::string::npos && !CreateFolders(target->substr(0, slash))) return 0;

  const bool newPatcher = state.load() == STATE_SELF_UPDATE;
  if (newPatcher) {
    const PathParts parts = SplitPath(name);
    if (!SameIgnoringCase(parts.base, "patch.exx")) {
      std::memcpy(name, "patch.exx", 10);
      target = "patch.exx";
    }
  }

  // The new file gets the permission bits of the one it replaces, made writable for its owner
  // (the old program cleared a read-only flag before writing); a new file the usual ones.
  FilePermissions mode = 0666;
  const std::optional<FileStatus> old = StatusOf(*target);
  const bool replacing = old.has_value();
  if (replacing) {
    if (old->kind == FileKind::FOLDER) return 0;
    mode = old->permissions | OWNER_MAY_WRITE;
  }

  if (!source.Open()) return 0;

  const std::string folder = FolderOf(*target);
  installs->ClearLeftoversOnce(folder);

  PartialFile partial;
  if (!partial.Create(folder, target->substr(folder.size()), mode)) return 0;
  // open() applied the umask to a new file; an inherited mode is set exactly.
  if (mode != 0666 && !SetPermissions(partial.Fd(), mode)) return 0;
  // The size is known: reserving a large file's blocks at once spares the file system growing
  // it piece by piece while it is written out. A small file gets its blocks in one piece when it
  // is written out anyway, and reserved blocks would then have to be marked as written, one
  // more journal update per file. Where the file system cannot reserve (no emulation by writing
  // zeros), the writes find out on their own.
  if (fileSize >= RESERVE_FROM) Preallocate(partial.Fd(), fileSize);

  unsigned char* const blocks = InstallBlocks();
  // The hash is taken of the bytes as they are written, in the one pass over the download.
  std::optional<FileHasher> digest;
  if (expectedHash != nullptr) digest.emplace(fileSize);
  FileHasher* hashing = digest ? &*digest : nullptr;
  const bool complete =
      compression == 0
          ? CopyStored(source, partial.Fd(), fileSize, blocks, hashing, installs->FlushesInstalls())
          : InflateStream(source, partial.Fd(), fileSize, blocks, blocks + BLOCK_SIZE, hashing,
                          installs->FlushesInstalls());
  if (!complete) return 0;
  // Not the file the publisher hashed: the partial file goes, the old one stays.
  if (digest && digest->Final() != *expectedHash) return 0;
  // A program must be able to start: the ones the client starts whatever they hold, and a new
  // file that holds a program. A replaced file keeps its bits otherwise.
  const bool started = IsStartedByClient(*target);
  if (started || (!replacing && LooksLikeProgram(partial.Fd()))) {
    const std::optional<FileStatus> written = StatusOf(partial.Fd());
    if (!written) return 0;
    const FilePermissions withExecute = written->permissions | ExecuteBitsAllowed();
    if (withExecute != written->permissions && !SetPermissions(partial.Fd(), withExecute)) return 0;
  }
  if (!SetFileTimes(partial.Fd(), fileTime)) return 0;
  // The replaced file is held open across the rename when it is large, where the system
  // allows it, so that freeing it is not the rename's work.
  const FileHandle replaced =
      replacing && old->size >= RELEASE_LATER_SIZE ? HoldForReplacement(*target) : FileHandle();
  // Renamed into place once its data is on disk: a power cut never leaves the final name on a
  // file whose blocks were not written.
  if (!installs->PutInPlace(partial, *target, replaced)) return 0;
  if (newPatcher) scope.NewPatcherInstalled();
  return 1;
}
