#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CHttpFile;

// What makes a partial download in Temp/ worth continuing: the validator of the answer it came
// from, the length of that whole answer, and the entry it belongs to. Kept beside the partial
// file, under its name with RESUME_SUFFIX; anything that does not fit means a fresh download.
struct ResumeRecord {
  std::string validator;
  uint64_t length = 0;
  std::string name;
  int32_t compressedSize = 0;
  uint32_t fileSize = 0;
  int32_t compression = 0;
};

constexpr const char* RESUME_SUFFIX = ".resume";

std::optional<ResumeRecord> ReadResumeRecord(const std::string& path);
bool WriteResumeRecord(const std::string& path, const ResumeRecord& record);

// The answer's validator for If-Range: a strong entity tag, else the last-modified date. A
// weak tag may not guard a range, and a value with a line break is no value.
std::string Validator(const CHttpFile& answer);

// The part of an entry's download that an earlier attempt left at `tempPath` and that a request
// may continue: its record and how much of it is there. nullopt when a fresh download is due
// (no record, one of another entry or answer, nothing or everything there).
struct Continuation {
  ResumeRecord record;
  uint64_t offset = 0;
};
std::optional<Continuation> FindContinuation(const std::string& tempPath, const char* name,
                                             int32_t compressedSize, uint32_t fileSize,
                                             int32_t compression);

// Writes the record of a fresh answer for the download at `tempPath`, before its first byte;
// an answer that cannot be continued (no validator, no length) leaves no record.
void RecordFreshAnswer(const std::string& tempPath, const CHttpFile& answer, const char* name,
                       int32_t compressedSize, uint32_t fileSize, int32_t compression);
