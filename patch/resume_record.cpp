#include "patch/resume_record.h"

#include <fstream>
#include <sstream>

#include "platform/files/file_ops.h"
#include "platform/inet/internet.h"

std::optional<ResumeRecord> ReadResumeRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ResumeRecord record;
  std::string numbers;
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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << record.validator << '\n'
      << record.name << '\n'
      << record.length << ' ' << record.compressedSize << ' ' << record.fileSize << ' '
      << record.compression << '\n';
  out.close();
  return static_cast<bool>(out);
}

std::string Validator(const CHttpFile& answer) {
  std::string tag = answer.QueryHeader("ETag");
  if (tag.empty() || tag.starts_with("W/")) tag = answer.QueryHeader("Last-Modified");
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
  if (record.validator.empty() || answer.QueryContentLength() <= 0 ||
      !WriteResumeRecord(resumePath, record)) {
    RemoveFile(resumePath);
  }
}
