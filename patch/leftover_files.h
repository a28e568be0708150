#pragma once

#include <string>

#include "platform/files/exact_time.h"
#include "platform/process/process_id.h"

// The name a file is written under beside its target until it is complete: ".NAME.part-PID-N",
// hidden, and telling which process wrote it.
std::string PartialFileName(const std::string& folder, const std::string& file, ProcessId pid,
                            unsigned number);

// Removes from `folder` ("" is the working folder) the partial files of processes that no longer
// run: a killed run's, never those of a run still writing.
void RemoveDeadPartialFiles(const std::string& folder);

// Removes the plain files of `folder` last written before `before`: what earlier runs left there.
void RemoveFilesWrittenBefore(const std::string& folder, const ExactTime& before);
