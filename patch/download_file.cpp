#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "app/patch_context.h"
#include "patch/download_folder.h"
#include "platform/files/file_descriptor.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "platform/text/path_split.h"
#include "res/string_table.h"

namespace {

constexpr unsigned BLOCK_SIZE = 0x8000;

// Closes and releases the request on every way out.
struct RequestCloser {
  void operator()(CHttpFile* file) const {
    file->Close();
    delete file;
  }
};

// The name followed by the percentage; the name is copied, never read as a format.
std::string LabelText(const char* name, long long percent) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "(%3lld  %%)", percent);
  return std::string(name) + suffix;
}

// The most that a download can hold for an entry. A stored file is its own bytes. A deflate
// stream is at most a little longer than what it unpacks to, even for data that does not
// compress (stored blocks cost 5 bytes in 65535), so a quarter more is beyond any encoder. A
// longer body is not this file; an endless one would fill the player's disk.
uint64_t DownloadLimit(int32_t compression, uint32_t fileSize) {
  return compression == 0 ? fileSize : uint64_t{fileSize} + fileSize / 4 + 65536;
}

}  // namespace

int CPatchContext::DownloadFile(const char* fileUrl, char* name, int32_t compressedSize,
                                FileTime fileTime, int32_t compression, uint32_t fileSize,
                                const Sha256Digest* expectedHash) {
  const PathParts parts = SplitPath(fileUrl);
  const std::string downloadUrl = parts.drive + parts.folder + parts.base + parts.extension + ".mz";
  ParsedUrl url;
  AfxParseURL(downloadUrl.c_str(), url);
  if (httpConnection == nullptr) return 0;

  std::unique_ptr<CHttpFile, RequestCloser> request;
  try {
    request.reset(httpConnection->OpenRequest(
        "GET", url.object.c_str(),
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT));
    request->SendRequest();
  } catch (const CInternetException&) {
    return 0;
  }
  // An error page or a redirect is not the file: the attempt failed like an unsent request.
  const unsigned status = request->QueryStatusCode();
  if (status < 200 || status >= 300) return 0;

  std::optional<std::string> tempName = GbkToUtf8(parts.base + parts.extension);
  std::string tempPath = DOWNLOAD_FOLDER + tempName.value_or(std::string());
  int fd = tempName && !tempName->empty()
               ? open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
               : -1;
  if (fd < 0) {
    char text[256];
    LoadString(IDS_DISCONNECTED, text, sizeof text);
    AfxMessageBox(text, MB_OK | MB_ICONERROR);
    return 0;
  }
  struct TempCloser {
    int& fd;
    ~TempCloser() {
      if (fd >= 0) close(fd);
    }
  } tempCloser{fd};

  if (compressedSize > 0) {
    auto block = std::make_unique<char[]>(BLOCK_SIZE);
    const uint64_t limit = DownloadLimit(compression, fileSize);
    uint64_t received = 0;
    long long shown = 0;
    for (;;) {
      unsigned n;
      try {
        n = request->Read(block.get(), BLOCK_SIZE);
      } catch (const CInternetException&) {
        state = STATE_DOWNLOAD_FAILED;
        return 0;
      }
      if (n == 0) break;
      received += n;
      // Like a broken transfer: the same server would send the same again.
      if (received > limit) {
        state = STATE_DOWNLOAD_FAILED;
        return 0;
      }
      const long long percent = static_cast<long long>(static_cast<double>(received) /
                                                       static_cast<double>(compressedSize) * 100.0);
      if (percent != shown) {
        if (ProgressView* view = progressDialog.load()) {
          view->SetFileLabel(LabelText(name, percent));
        }
        shown = percent;
      }
      if (!WriteAll(fd, block.get(), n)) return 0;
    }
  }

  const int written = fd;
  fd = -1;
  if (close(written) != 0) return 0;
  request.reset();

  retryCount = 0;
  return InstallFile(tempPath.c_str(), name, fileTime, compression, fileSize, expectedHash);
}
