#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "app/patch_context.h"
#include "patch/body_reader.h"
#include "patch/download_ahead.h"
#include "patch/download_folder.h"
#include "patch/download_label.h"
#include "patch/download_names.h"
#include "patch/object_sources.h"
#include "patch/rate_limiter.h"
#include "patch/resume_record.h"
#include "platform/files/file_control.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "platform/text/path_split.h"
#include "res/string_table.h"

namespace {

// The steps in which the label counts through a download that came ahead.
constexpr unsigned BLOCK_SIZE = 0x8000;

// "bytes FIRST-LAST/TOTAL" names exactly the rest of the file from `offset` to `length`.
bool RangeFits(const std::string& contentRange, uint64_t offset, uint64_t length) {
  return contentRange == "bytes " + std::to_string(offset) + "-" + std::to_string(length - 1) +
                             "/" + std::to_string(length);
}

void ShowCannotCreate() {
  char text[256];
  LoadStringText(IDS_DISCONNECTED, text, sizeof text);
  AfxMessageBox(text, BOX_OK | BOX_ICON_ERROR);
}

}  // namespace

int CPatchContext::DownloadFile(const char* fileUrl, const std::string& requestPath, char* name,
                                int32_t compressedSize, FileTime fileTime, int32_t compression,
                                uint32_t fileSize, const Sha256Digest* expectedHash,
                                bool pastCaches, ObjectSource* from) {
  const bool elsewhere = from != nullptr && from->connection != nullptr;
  std::string object = elsewhere ? from->object : requestPath;
  CHttpConnection* connection = elsewhere ? from->connection : httpConnection;
  if (from != nullptr) from->aheadFrom.reset();
  // Caches key on the whole URL; the host serves files and reads no query.
  if (pastCaches && expectedHash != nullptr) {
    object += "?h=" + ToHex(expectedHash->data(), expectedHash->size());
  }
  const std::string tempPath = EntryTempPath(fileUrl, name);
  const std::string resumePath = tempPath + RESUME_SUFFIX;

  // A download that came whole ahead of the worker is shown as if it had come now: the label
  // counts through it block by block, following it while it still streams to Temp/.
  if (downloadAhead != nullptr && compressedSize > 0 && !pastCaches) {
    PercentLabel label(progressDialog, name, compressedSize, &transfer);
    uint64_t shown = 0;
    const auto follow = [&](uint64_t received) {
      shown = received;
      label.Show(received);
    };
    if (std::optional<DownloadAhead::Received> ahead =
            downloadAhead->Take(requestPath, compressedSize, fileSize, compression, follow)) {
      while (shown < ahead->size) {
        shown = std::min<uint64_t>(shown + BLOCK_SIZE, ahead->size);
        label.Show(shown);
      }
      retryCount = 0;
      if (from != nullptr) from->aheadFrom = ahead->server;
      if (!ahead->onDisk) {
        return InstallFromMemory(ahead->body, name, fileTime, compression, fileSize, expectedHash);
      }
      RemoveFile(resumePath);
      return InstallFile(tempPath.c_str(), name, fileTime, compression, fileSize, expectedHash);
    }
  }
  if (connection == nullptr) return 0;

  // A small download is received in memory; a large one in Temp/, where a part of it left by
  // an earlier attempt is continued when nothing speaks against it.
  const bool inMemory = compressedSize <= SMALL_DOWNLOAD;
  uint64_t offset = 0;
  std::optional<ResumeRecord> resume;
  if (!inMemory) {
    if (std::optional<Continuation> part =
            FindContinuation(tempPath, name, compressedSize, fileSize, compression)) {
      resume = std::move(part->record);
      offset = part->offset;
    }
  }

  std::unique_ptr<CHttpFile, RequestCloser> request;
  try {
    request.reset(connection->OpenRequest(
        "GET", object.c_str(),
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT));
    if (resume) {
      request->AddRequestHeader("Range: bytes=" + std::to_string(offset) + "-");
      request->AddRequestHeader("If-Range: " + resume->validator);
    }
    request->SendRequest();
  } catch (const CInternetException&) {
    return 0;
  }
  // An error page or a redirect is not the file: the attempt failed like an unsent request.
  const unsigned status = request->QueryStatusCode();
  if (!IsSuccessStatus(status)) {
    // A partial file the server will not continue is of no use to the next attempt.
    if (resume) {
      RemoveFile(resumePath);
      RemoveFile(tempPath);
    }
    return 0;
  }
  if (resume) {
    const bool continued =
        status == 206 && RangeFits(request->QueryHeader("Content-Range"), offset, resume->length);
    if (!continued) {
      // The file changed on the server (a full answer) or the answer is not the rest we
      // asked for: a fresh download, this time or the next.
      if (status != 200) {
        RemoveFile(resumePath);
        RemoveFile(tempPath);
        return 0;
      }
      offset = 0;
    }
  } else if (status == 206) {
    return 0;  // a part that was not asked for
  }

  // Dealt with where it happened: what the thread last failed at since is no refusal of the sink.
  // Never opened over what is there: continued only when it is still the plain file of one name
  // looked at above, else created new.
  bool tempOpenFailed = false;
  const auto openTemp = [&](bool continued) {
    const FileHandle opened = tempPath.empty() ? FileHandle()
                              : continued      ? ReopenDownloadFile(tempPath)
                                               : CreateDownloadFile(tempPath);
    if (!opened.Valid()) {
      tempOpenFailed = true;
      // A folder that the file system will not write in is the step's to tell, once.
      if (tempPath.empty() || !giveUp.NoteRefusal(DOWNLOAD_FOLDER)) ShowCannotCreate();
      return std::unique_ptr<FileDescriptor>();
    }
    return std::make_unique<FileDescriptor>(opened);
  };
  std::unique_ptr<FileDescriptor> file;
  if (!inMemory) {
    file = openTemp(offset > 0);
    if (!file) return 0;
    if (offset > 0 && !SeekTo(file->Get(), offset)) {
      ShowCannotCreate();
      return 0;
    }
    // A fresh answer: what lets a later attempt continue it, written before its first byte.
    if (offset == 0)
      RecordFreshAnswer(tempPath, *request, name, compressedSize, fileSize, compression);
  }

  // Far longer than announced, a small download sends the rest to Temp/ rather than into memory.
  SpillingSink sink(2 * static_cast<uint64_t>(SMALL_DOWNLOAD), [&] { return openTemp(false); });
  FileSink fileSink(file ? file->Get() : FileHandle());
  BodySink& out = file ? static_cast<BodySink&>(fileSink) : sink;
  if (compressedSize > 0) {
    PercentLabel label(progressDialog, name, compressedSize, &transfer);
    BodyReader reader(DownloadLimit(compression, fileSize), options.rateLimiter.get(), &label,
                      offset);
    switch (reader.ReadAll(*request, out)) {
      case BodyReader::WHOLE:
        break;
      case BodyReader::TOO_LONG:
        // Like a broken transfer: the same server would send the same again.
        RemoveFile(resumePath);
        state = STATE_DOWNLOAD_FAILED;
        return 0;
      case BodyReader::BROKEN:
        state = STATE_DOWNLOAD_FAILED;
        return 0;
      case BodyReader::SINK_FAILED:
        if (!tempOpenFailed) giveUp.NoteRefusal(DOWNLOAD_FOLDER);
        return 0;
      default:
        return 0;
    }
  }

  request.reset();
  const bool onDisk = file != nullptr || sink.Spilled();
  // Some file systems tell of a full disk or quota only when the file is closed.
  if ((file != nullptr && !file->Close()) || !sink.Close()) {
    giveUp.NoteRefusal(DOWNLOAD_FOLDER);
    return 0;
  }
  if (onDisk) RemoveFile(resumePath);

  retryCount = 0;
  if (!onDisk) {
    return InstallFromMemory(sink.Body(), name, fileTime, compression, fileSize, expectedHash);
  }
  return InstallFile(tempPath.c_str(), name, fileTime, compression, fileSize, expectedHash);
}
