#pragma once

#include "platform/files/file_handle.h"

// Whether the file open at `fd` starts as a program does: an ELF image or a "#!" script.
bool LooksLikeProgram(FileHandle file);

// The execute bits that the process's umask lets a new file have (0111 under the usual 022).
FilePermissions ExecuteBitsAllowed();
