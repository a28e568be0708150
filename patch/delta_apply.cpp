#include "patch/delta_apply.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <memory>

#include "platform/files/file_descriptor.h"

namespace {

// The largest window a delta may ask for: files up to 2 GiB.
constexpr int MAX_WINDOW_LOG = 31;

// A whole file mapped for reading; an empty file maps to nothing.
class ReadMapping {
 public:
  bool Open(const std::string& path) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return true;
    void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.Get(), 0);
    if (data == MAP_FAILED) return false;
    data_ = data;
    return true;
  }
  ~ReadMapping() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  const void* Data() const { return data_; }
  size_t Size() const { return size_; }
  void Advise(int advice) {
    if (data_ != nullptr) madvise(data_, size_, advice);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::optional<Sha256Digest> ApplyDelta(const std::string& basePath, const std::string& deltaPath,
                                       int outFd, uint32_t fileSize) {
  ReadMapping base;
  ReadMapping delta;
  if (!base.Open(basePath) || !delta.Open(deltaPath) || delta.Size() == 0) return std::nullopt;
  // One frame, all of the download, announcing the size the manifest gives.
  if (ZSTD_findFrameCompressedSize(delta.Data(), delta.Size()) != delta.Size() ||
      ZSTD_getFrameContentSize(delta.Data(), delta.Size()) != fileSize) {
    return std::nullopt;
  }

  // The space is taken before the file is written through a mapping: a full disk found while
  // writing to a mapping would kill the process, not fail a call.
  if (fileSize > 0 && (posix_fallocate(outFd, 0, fileSize) != 0 || ftruncate(outFd, fileSize) != 0)) {
    return std::nullopt;
  }
  unsigned char empty = 0;
  void* out = &empty;
  if (fileSize > 0) {
    out = mmap(nullptr, fileSize, PROT_READ | PROT_WRITE, MAP_SHARED, outFd, 0);
    if (out == MAP_FAILED) return std::nullopt;
  }
  struct Unmap {
    void* data;
    size_t size;
    ~Unmap() {
      if (size > 0) munmap(data, size);
    }
  } unmap{out, fileSize};

  std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
  if (!context) return std::nullopt;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, MAX_WINDOW_LOG)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.Data(), base.Size()))) {
    return std::nullopt;
  }
  delta.Advise(MADV_SEQUENTIAL);
  const size_t produced =
      ZSTD_decompressDCtx(context.get(), out, fileSize, delta.Data(), delta.Size());
  if (ZSTD_isError(produced) || produced != fileSize) return std::nullopt;

  Sha256 hash;
  hash.Update(out, fileSize);
  return hash.Final();
}
