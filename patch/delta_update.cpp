#include "patch/delta_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "app/patch_context.h"
#include "patch/delta_apply.h"
#include "patch/download_label.h"
#include "patch/download_folder.h"
#include "patch/install_scope.h"
#include "patch/partial_file.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_ops.h"
#include "platform/files/manifest_path.h"
#include "platform/text/gbk.h"
#include "platform/text/path_split.h"

namespace {

constexpr unsigned BLOCK_SIZE = 0x8000;
constexpr size_t PREFIX_BYTES = 8;  // the 16 hex digits of a delta's base

// A path in the temporary folder that is removed on every way out.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// Receives the delta into `temp`; false when the request fails, the answer is not the file or
// is longer or shorter than the manifest announces.
bool Download(CPatchContext& context, const std::string& url, const char* name, uint32_t size,
              const std::string& tempPath) {
  ParsedUrl parsed;
  AfxParseURL(url.c_str(), parsed);
  if (context.httpConnection == nullptr) return false;
  std::unique_ptr<CHttpFile, RequestCloser> request;
  try {
    request.reset(context.httpConnection->OpenRequest(
        "GET", parsed.object.c_str(),
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT));
    request->SendRequest();
    const unsigned status = request->QueryStatusCode();
    if (!IsSuccessStatus(status)) return false;

    FileDescriptor out(open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.Get() < 0) return false;
    auto block = std::make_unique<char[]>(BLOCK_SIZE);
    uint64_t received = 0;
    PercentLabel label(context, name, size);
    for (;;) {
      const unsigned n = request->Read(block.get(), BLOCK_SIZE);
      if (n == 0) break;
      received += n;
      if (received > size) return false;
      label.Show(received);
      if (!WriteAll(out.Get(), block.get(), n)) return false;
    }
    return received == size && out.Close();
  } catch (const CInternetException&) {
    return false;
  }
}

}  // namespace

bool UpdateFromDelta(CPatchContext& context, const ManifestEntry& entry, const std::string& fileUrl,
                     const char* name, FileTime fileTime) {
  // The new client is written under another name than the one it is compared with: it always
  // comes whole.
  if (entry.deltas.empty() || !entry.hash || context.state.load() == STATE_SELF_UPDATE) return false;
  const std::optional<std::string> target = ManifestNameToPath(name);
  if (!target) return false;
  struct stat old {};
  if (stat(target->c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return false;

  const std::optional<Sha256Digest> localHash = Sha256OfFile(*target);
  if (!localHash) return false;
  const std::string prefix = ToHex(localHash->data(), PREFIX_BYTES);
  const DeltaRef* delta = nullptr;
  for (const auto& candidate : entry.deltas) {
    if (candidate.basePrefix == prefix) delta = &candidate;
  }
  // A delta no smaller than the full download saves nothing; a larger one is not worth a
  // byte of the player's disk.
  if (delta == nullptr || delta->size >= static_cast<uint32_t>(std::max(entry.compressedSize, 0))) return false;

  const PathParts parts = SplitPath(fileUrl.c_str());
  const std::string suffix = "." + prefix + ".zd";
  const std::optional<std::string> tempName = GbkToUtf8(parts.base + parts.extension);
  if (!tempName || tempName->empty()) return false;
  TempFile temp{DOWNLOAD_FOLDER + *tempName + suffix};
  if (ProgressView* view = context.progressDialog.load()) view->SetFileLabel(name);
  if (!Download(context, parts.drive + parts.folder + parts.base + parts.extension + suffix, name,
                delta->size, temp.path)) {
    return false;
  }

  InstallScope scope(*context.installs);
  if (!scope.Allowed()) return false;
  const std::string folder = FolderOf(*target);
  context.installs->ClearLeftoversOnce(folder);
  PartialFile partial;
  const mode_t mode = (old.st_mode & 07777) | S_IWUSR;
  if (!partial.Create(folder, target->substr(folder.size()), mode) || fchmod(partial.Fd(), mode) != 0) {
    return false;
  }
  const std::optional<Sha256Digest> rebuilt = ApplyDelta(*target, temp.path, partial.Fd(), entry.fileSize);
  if (!rebuilt || *rebuilt != *entry.hash) return false;
  if (!SetFileTimes(partial.Fd(), fileTime)) return false;
  if (!context.installs->PutInPlace(partial, *target, -1)) return false;
  context.retryCount = 0;
  return true;
}
