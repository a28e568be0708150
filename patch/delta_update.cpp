#include "patch/delta_update.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "patch/body_reader.h"
#include "patch/delta_apply.h"
#include "patch/download_folder.h"
#include "patch/download_label.h"
#include "patch/download_names.h"
#include "patch/partial_file.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_control.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/manifest_path.h"
#include "platform/text/gbk.h"
#include "platform/text/path_split.h"

namespace {

constexpr size_t PREFIX_BYTES = 8;  // the 16 hex digits of a delta's base

// A path in the temporary folder that is removed on every way out.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) RemoveFile(path);
  }
};

// Receives the delta into `temp`; false when the request fails, the answer is not the file or
// is longer or shorter than the manifest announces.
bool Download(DeltaMediator& run, const std::string& requestPath, const char* name, uint32_t size,
              const std::string& tempPath) {
  CHttpConnection* connection = run.Connection();
  if (connection == nullptr) return false;
  std::unique_ptr<CHttpFile, RequestCloser> request;
  try {
    request.reset(connection->OpenRequest(
        "GET", requestPath.c_str(),
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT));
    request->SendRequest();
  } catch (const CInternetException&) {
    return false;
  }
  const unsigned status = request->QueryStatusCode();
  if (!IsSuccessStatus(status)) return false;

  FileDescriptor out(CreateDownloadFile(tempPath));
  if (!out.Valid()) return false;
  PercentLabel label(run.View(), name, size, run.Tally());
  BodyReader reader(size, &run.Limiter(), &label);
  FileSink sink(out.Get());
  return reader.ReadAll(*request, sink) == BodyReader::WHOLE && reader.Received() == size &&
         out.Close();
}

}  // namespace

bool UpdateFromDelta(DeltaMediator& run, const ManifestEntry& entry, const std::string& fileUrl,
                     const char* fileUrlFormat, const char* name, FileTime fileTime) {
  // The new client is written under another name than the one it is compared with: it always
  // comes whole.
  if (entry.deltas.empty() || !entry.hash || run.SelfUpdating()) return false;
  const std::optional<std::string> target = ManifestNameToPath(name);
  if (!target) return false;
  const std::optional<FileStatus> old = StatusOf(*target);
  if (!old || old->kind != FileKind::PLAIN) return false;

  const std::optional<Sha256Digest> localHash = Sha256OfFile(*target);
  if (!localHash) return false;
  const std::string prefix = ToHex(localHash->data(), PREFIX_BYTES);
  const DeltaRef* delta = nullptr;
  for (const auto& candidate : entry.deltas) {
    if (candidate.basePrefix == prefix) delta = &candidate;
  }
  // A delta no smaller than the full download saves nothing; a larger one is not worth a
  // byte of the player's disk.
  if (delta == nullptr || delta->size >= static_cast<uint32_t>(std::max(entry.compressedSize, 0)))
    return false;

  const PathParts parts = SplitPath(fileUrl.c_str());
  const std::string suffix = "." + prefix + ".zd";
  const std::optional<std::string> tempName = GbkToUtf8(parts.base + parts.extension);
  if (!tempName || tempName->empty()) return false;
  TempFile temp{DOWNLOAD_FOLDER + *tempName + suffix};
  if (ProgressView* view = run.View().load()) view->SetFileLabel(name);
  std::string requestPath;
  if (delta->object) {
    requestPath = ObjectRequestPath(fileUrlFormat, *delta->object);
  } else {
    ParsedUrl parsed;
    AfxParseURL((parts.drive + parts.folder + parts.base + parts.extension + suffix).c_str(),
                parsed);
    requestPath = parsed.object;
  }
  if (!Download(run, requestPath, name, delta->size, temp.path)) return false;
  // A delta named by its content is those bytes or nothing: a mirror's or a cache's other copy
  // is never applied.
  if (delta->object && Sha256OfFile(temp.path) != delta->object) return false;

  const std::string folder = FolderOf(*target);
  const FilePermissions mode = old->permissions | OWNER_MAY_WRITE;
  const bool installed = run.Install(folder, *target, mode, [&](PartialFile& partial) {
    if (!SetPermissions(partial.Fd(), mode)) return false;
    const std::optional<Sha256Digest> rebuilt =
        ApplyDelta(*target, temp.path, partial.Fd(), entry.fileSize);
    return rebuilt && *rebuilt == *entry.hash && SetFileTimes(partial.Fd(), fileTime);
  });
  if (installed) run.Installed();
  return installed;
}
