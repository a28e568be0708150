/*
 * Compresses a list of files into download files, with worker threads that deflate and the calling
 * thread that writes. The Pool constructor cuts the jobs into pieces and starts the workers; each
 * takes the next piece in order, reads and deflates it, and leaves the output and the source bytes
 * in that piece's slot. Write empties the slots in the same order, appends to the targets and
 * hashes the source bytes. One mutex guards the slots, the count of bytes in flight and the stop
 * and failure state. An exception in a worker is stored, stops the pool and is thrown again by
 * Write.
 */
#include "tools/mkpatch/compress_pool.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_status.h"
#include "tools/mkpatch/chunk_deflater.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

// Owns one file handle. A move leaves an empty handle behind, so two objects never close the same
// file.
class Descriptor {
 public:
  explicit Descriptor(FileHandle fd = FileHandle()) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, FileHandle())) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, FileHandle());
    }
    return *this;
  }
  ~Descriptor() { Close(); }
  FileHandle Get() const { return fd_; }
  // Closes now, so that a failed close (a write the disk refused late) is seen.
  bool Close() {
    const FileHandle fd = fd_;
    // Cleared before the close, so the destructor cannot close the same handle a second time, even
    // when this close fails.
    fd_ = FileHandle();
    return CloseFile(fd);
  }

 private:
  FileHandle fd_;
};

// Reads errno, so it has to run right after the failed call, before anything else can set errno.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

[[noreturn]] void ThrowChanged(const CompressJob& job) {
  throw MkpatchError(PrintableName(job.source) +
                     " changed while mkpatch read it; run the build again");
}

Descriptor OpenSource(const CompressJob& job) {
  Descriptor fd(OpenFile(job.source, OpenMode::READ));
  if (!fd.Get().Valid()) throw MkpatchError(SystemError("cannot read", job.source));
  return fd;
}

// Checked after the bytes were read: a write to the file before then shows in its time or size.
void CheckUnchanged(FileHandle fd, const CompressJob& job) {
  const std::optional<FileStatus> status = StatusOf(fd);
  if (!status) throw MkpatchError(SystemError("cannot read", job.source));
  if (status->size != job.size || status->lastWrite != job.lastWrite) {
    ThrowChanged(job);
  }
}

// Goes on after short reads until `size` bytes are in the buffer. Reaching the end of the file
// earlier means it is now shorter than the scan recorded, so that is reported as a change and not
// as a read error.
void ReadExactly(FileHandle fd, unsigned char* buffer, size_t size, uint64_t offset,
                 const CompressJob& job) {
  while (size > 0) {
    const int64_t n = ReadAt(fd, buffer, size, offset);
    if (n < 0) throw MkpatchError(SystemError("cannot read", job.source));
    if (n == 0) ThrowChanged(job);
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void WriteAll(FileHandle fd, const void* data, size_t size, const std::string& path) {
  // The `::` picks the platform's function; the plain name would find this wrapper, which hides
  // it.
  if (!::WriteAll(fd, data, size)) throw MkpatchError(SystemError("cannot write", path));
}

Descriptor CreateTarget(const std::string& path) {
  Descriptor fd(OpenFile(path, OpenMode::WRITE_EMPTIED));
  if (!fd.Get().Valid()) throw MkpatchError(SystemError("cannot create", path));
  return fd;
}

// A target counts as written only once this returns: the destructor closes too, but drops the
// result.
void CloseTarget(Descriptor& fd, const std::string& path) {
  if (!fd.Close()) throw MkpatchError(SystemError("cannot write", path));
}

// The download as a plain copy of the file.
void WriteStored(const CompressJob& job) {
  Descriptor in = OpenSource(job);
  Descriptor out = CreateTarget(job.target);
  std::vector<unsigned char> buffer(CHUNK_SIZE);
  for (uint64_t offset = 0; offset < job.size;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(CHUNK_SIZE, job.size - offset));
    ReadExactly(in.Get(), buffer.data(), length, offset, job);
    WriteAll(out.Get(), buffer.data(), length, job.target);
    offset += length;
  }
  CheckUnchanged(in.Get(), job);
  CloseTarget(out, job.target);
}

constexpr size_t PIECES_PER_THREAD = 4;

struct Piece {
  size_t job;
  uint64_t offset;
  size_t length;
  bool last;
};

class Pool {
 public:
  // The budget is never smaller than one piece, so a piece always fits when nothing is in flight
  // and the pool cannot stall. With 8 threads it is 32 chunks.
  Pool(const std::vector<CompressJob>& jobs, unsigned threads, int level)
      : jobs_(jobs), level_(level), budget_(PIECES_PER_THREAD * CHUNK_SIZE * threads) {
    for (size_t j = 0; j < jobs.size(); ++j) {
      uint64_t offset = 0;
      // Runs at least once, so an empty file still gets a piece (length 0, last) and with it a
      // target and a hash. A file of two and a half chunks gives three pieces, the third half as
      // long and marked last; one of exactly two chunks gives two, with no empty piece after them.
      do {
        const size_t length =
            static_cast<size_t>(std::min<uint64_t>(CHUNK_SIZE, jobs[j].size - offset));
        pieces_.push_back({j, offset, length, offset + length == jobs[j].size});
        offset += length;
      } while (offset < jobs[j].size);
    }
    results_.resize(pieces_.size());
    sources_.resize(pieces_.size());
    ready_.assign(pieces_.size(), false);
    try {
      for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    } catch (...) {
      // The destructor does not run when a constructor throws, and destroying a thread that was
      // not joined ends the process, so the workers already started are joined here.
      Stop();
      throw;
    }
  }

  ~Pool() { Stop(); }

  std::vector<CompressOutcome> Write(const CompressProgress& progress) {
    std::vector<CompressOutcome> outcomes(jobs_.size());
    Descriptor target;
    uint64_t bytesDone = 0;
    size_t jobsDone = 0;
    std::string result;
    std::string source;
    Sha256 sha;
    for (size_t p = 0; p < pieces_.size(); ++p) {
      {
        std::unique_lock lock(mutex_);
        // Also wakes on a failure, since the piece waited for may then never become ready. A
        // failure wins even if this piece is ready.
        resultReady_.wait(lock, [&] { return ready_[p] || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        result.swap(results_[p]);
        // The first swap left the previous piece's buffer in the slot; this one frees it.
        // Otherwise used slots would hold memory until the pool ends.
        std::string().swap(results_[p]);
        source.swap(sources_[p]);
        std::string().swap(sources_[p]);
        frontier_ = p + 1;
        // The piece leaves the budget when the writer takes it, and the notify below lets workers
        // waiting for room look again.
        inFlight_ -= pieces_[p].length;
      }
      workReady_.notify_all();

      const Piece& piece = pieces_[p];
      const CompressJob& job = jobs_[piece.job];
      if (piece.offset == 0) target = CreateTarget(job.target);
      WriteAll(target.Get(), result.data(), result.size(), job.target);
      outcomes[piece.job].downloadSize += result.size();
      sha.Update(source.data(), source.size());
      if (piece.last) {
        // Closed before the size is compared, because WriteStored opens the same path again and
        // empties it.
        CloseTarget(target, job.target);
        outcomes[piece.job].hash = sha.Final();
        // Equal size counts as not smaller. An empty file always ends up here, and its target
        // becomes an empty file.
        if (outcomes[piece.job].downloadSize >= job.size) {
          // The copy is checked against the scan's size and time like the pieces were.
          WriteStored(job);
          outcomes[piece.job].downloadSize = job.size;
          outcomes[piece.job].stored = true;
        }
        ++jobsDone;
      }
      bytesDone += piece.length;
      if (progress) progress(jobsDone, bytesDone);
    }
    return outcomes;
  }

 private:
  void Work() {
    try {
      ChunkDeflater deflater(level_);
      std::vector<unsigned char> buffer(DICTIONARY_SIZE + CHUNK_SIZE);
      for (;;) {
        size_t p;
        {
          std::unique_lock lock(mutex_);
          // Pieces are handed out strictly in order, even if a later, smaller one would fit. So
          // the piece the writer needs next is never held back by later ones that fill the budget.
          workReady_.wait(lock, [&] {
            return stop_ || next_ >= pieces_.size() || inFlight_ + pieces_[next_].length <= budget_;
          });
          if (stop_ || next_ >= pieces_.size()) return;
          p = next_++;
          inFlight_ += pieces_[p].length;
        }
        std::string out;
        std::string source;
        Compress(pieces_[p], deflater, buffer, out, source);
        {
          std::lock_guard lock(mutex_);
          results_[p] = std::move(out);
          sources_[p] = std::move(source);
          // Set under the lock along with the slots: vector<bool> packs its flags into shared
          // words, so even writes to different pieces would collide without it.
          ready_[p] = true;
        }
        resultReady_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        // Keeps the first failure only. With stop_ set, the other workers finish the piece they
        // hold and then leave.
        if (!failure_) failure_ = std::current_exception();
        stop_ = true;
      }
      workReady_.notify_all();
      resultReady_.notify_all();
    }
  }

  void Compress(const Piece& piece, ChunkDeflater& deflater, std::vector<unsigned char>& buffer,
                std::string& out, std::string& source) {
    const CompressJob& job = jobs_[piece.job];
    // The bytes just before the piece serve as its dictionary, so matches can reach back across
    // the cut although pieces are compressed apart. The first piece has none; one that starts
    // beyond DICTIONARY_SIZE gets the full length.
    const size_t dictionary =
        static_cast<size_t>(std::min<uint64_t>(DICTIONARY_SIZE, piece.offset));
    Descriptor in = OpenSource(job);
    ReadExactly(in.Get(), buffer.data(), dictionary + piece.length, piece.offset - dictionary, job);
    CheckUnchanged(in.Get(), job);
    // Only the piece's own bytes go to the hash. The dictionary belongs to the piece before and
    // would be hashed twice.
    source.assign(reinterpret_cast<const char*>(buffer.data()) + dictionary, piece.length);
    deflater.Deflate({buffer.data(), dictionary}, {buffer.data() + dictionary, piece.length},
                     piece.last, out);
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    // Wakes the workers that wait for budget; without it they would sleep on and the joins below
    // would hang.
    workReady_.notify_all();
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  // A reference to the caller's list, which must outlive the pool and stay unchanged while it
  // works.
  const std::vector<CompressJob>& jobs_;
  const int level_;
  // Source bytes of the pieces handed out and not yet written. Bounding them bounds memory,
  // however far a slow piece holds up the ones after it; counting bytes rather than pieces lets
  // many small files pass a big piece that is still being compressed.
  const size_t budget_;
  size_t inFlight_ = 0;
  std::vector<Piece> pieces_;
  std::vector<std::string> results_;
  // The file's bytes of each piece, for the hash; they count against the budget with the piece.
  std::vector<std::string> sources_;
  std::vector<bool> ready_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable resultReady_;
  size_t next_ = 0;
  size_t frontier_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

}  // namespace

std::vector<CompressOutcome> CompressFiles(const std::vector<CompressJob>& jobs, unsigned threads,
                                           int level, const CompressProgress& progress) {
  if (jobs.empty()) return {};
  // With 0 threads there would be no worker and no budget, and Write would wait forever, so at
  // least one is used.
  Pool pool(jobs, std::max(1u, threads), level);
  return pool.Write(progress);
}
