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

// Removes the downloads (IsDownloadFileName) of the download folder `folder` last written before
// `before`: what earlier runs left there. Nothing else there goes, and nothing at all when
// `folder` is a symbolic link.
void RemoveDownloadsWrittenBefore(const std::string& folder, const ExactTime& before);
