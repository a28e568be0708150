#include "app/self_replace.h"

#include <cerrno>

#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/program_file.h"
#include "platform/files/whole_file.h"

ReplacementResult ReplacePatcher(const std::string& folder) {
  const std::string newPatcher = folder + "/patch.exx";
  const std::string patcher = folder + "/patch.exe";
  const std::optional<FileStatus> next = StatusOf(newPatcher, Links::DO_NOT_FOLLOW);
  if (!next) {
    if (errno == ENOENT) return {PatcherReplacement::NO_NEW_PATCHER, errno};
    return {PatcherReplacement::FAILED, errno};
  }
  if (next->kind != FileKind::PLAIN) return {PatcherReplacement::NOT_A_FILE, 0};

  // The player's own choice of who may read or run the client stays (the owner must be able to
  // start it); a client the folder never had gets what a new program gets.
  const std::optional<FileStatus> old = StatusOf(patcher, Links::DO_NOT_FOLLOW);
  const FilePermissions wanted = old && old->kind == FileKind::PLAIN
                                     ? (old->permissions & 07777) | 0100
                                     : (next->permissions & 07777) | ExecuteBitsAllowed();
  if (wanted != (next->permissions & 07777) && !SetPermissions(newPatcher, wanted)) {
    return {PatcherReplacement::FAILED, errno};
  }
  if (!MoveFileReplacing(newPatcher, patcher)) return {PatcherReplacement::FAILED, errno};
  return {PatcherReplacement::REPLACED, 0};
}
