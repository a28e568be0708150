/*
 * Keeps a small text record beside a partial download and decides from it whether a later request
 * may carry on from the bytes already there. RecordFreshAnswer fills the record from an answer's
 * headers; FindContinuation reads it back and matches it against the entry and the file on disk.
 * Writer and reader share one layout, validator, name, then four numbers on a line, so they must
 * change together. A record that cannot be read or parsed counts as none.
 */
#include "patch/resume_record.h"

#include <sstream>

#include "patch/download_folder.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/inet/internet.h"

namespace {

// A record is three short lines; anything longer is not one.
constexpr size_t MAX_RECORD = 4096;

}  // namespace

std::optional<ResumeRecord> ReadResumeRecord(const std::string& path) {
  FileDescriptor file(OpenFileWithoutLinks(path, OpenMode::READ_NO_LINK));
  if (!file.Valid()) return std::nullopt;
  // One byte beyond the limit, so that a file too long shows itself: 4096 bytes held still pass,
  // 4097 do not.
  std::string text(MAX_RECORD + 1, '\0');
  size_t held = 0;
  while (held < text.size()) {
    const int64_t n = ReadBlock(file.Get(), text.data() + held, text.size() - held);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    held += static_cast<size_t>(n);
  }
  if (held > MAX_RECORD) return std::nullopt;
  text.resize(held);
  std::istringstream in(text);
  ResumeRecord record;
  std::string numbers;
  // Validator and name may contain spaces, so each is read as a whole line; only the numbers are
  // split at blanks.
  if (!std::getline(in, record.validator) || !std::getline(in, record.name) ||
      !std::getline(in, numbers)) {
    return std::nullopt;
  }
  std::istringstream fields(numbers);
  if (!(fields >> record.length >> record.compressedSize >> record.fileSize >>
        record.compression)) {
    return std::nullopt;
  }
  return record;
}

bool WriteResumeRecord(const std::string& path, const ResumeRecord& record) {
  std::ostringstream out;
  out << record.validator << '\n'
      << record.name << '\n'
      << record.length << ' ' << record.compressedSize << ' ' << record.fileSize << ' '
      << record.compression << '\n';
  const std::string text = out.str();
  FileDescriptor file(CreateDownloadFile(path));
  return file.Valid() && WriteAll(file.Get(), text.data(), text.size()) && file.Close();
}

std::string Validator(const CHttpFile& answer) {
  std::string tag = answer.QueryHeader("ETag");
  if (tag.empty() || tag.starts_with("W/")) tag = answer.QueryHeader("Last-Modified");
  // A line break inside the validator would shift the name and numbers to other lines of the
  // record.
  if (tag.find_first_of("\r\n") != std::string::npos) return {};
  return tag;
}

void RecordFreshAnswer(const std::string& tempPath, const CHttpFile& answer, const char* name,
                       int32_t compressedSize, uint32_t fileSize, int32_t compression) {
  const std::string resumePath = tempPath + RESUME_SUFFIX;
  const ResumeRecord record{Validator(answer),
                            static_cast<uint64_t>(answer.QueryContentLength()),
                            name,
                            compressedSize,
                            fileSize,
                            compression};
  // The removal also takes away a record left by an earlier answer, which would otherwise vouch
  // for bytes it does not describe. A negative length, huge after the cast above, is caught here
  // before anything is written.
  if (record.validator.empty() || answer.QueryContentLength() <= 0 ||
      !WriteResumeRecord(resumePath, record)) {
    RemoveFile(resumePath);
  }
}

std::optional<Continuation> FindContinuation(const std::string& tempPath, const char* name,
                                             int32_t compressedSize, uint32_t fileSize,
                                             int32_t compression) {
  if (tempPath.empty()) return std::nullopt;
  std::optional<ResumeRecord> record = ReadResumeRecord(tempPath + RESUME_SUFFIX);
  // Only a plain file of one name counts, not a link or a second name of a file elsewhere, which
  // a fresh download takes the name from.
  const std::optional<FileStatus> status = StatusOf(tempPath, Links::DO_NOT_FOLLOW);
  const uint64_t offset =
      status && status->kind == FileKind::PLAIN && status->names == 1 ? status->size : 0;
  // With a compressedSize and recorded length of 1000, a file of 400 bytes continues at offset
  // 400; one of 0 or 1000 bytes does not.
  const bool fits = record && !record->validator.empty() && record->name == name &&
                    record->compressedSize == compressedSize && record->fileSize == fileSize &&
                    record->compression == compression &&
                    record->length == static_cast<uint64_t>(compressedSize) && offset > 0 &&
                    offset < record->length;
  if (!fits) return std::nullopt;
  return Continuation{std::move(*record), offset};
}
