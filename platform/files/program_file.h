#pragma once

#include <sys/types.h>

// Whether the file open at `fd` starts as a program does: an ELF image or a "#!" script.
bool LooksLikeProgram(int fd);

// The execute bits that the process's umask lets a new file have (0111 under the usual 022).
mode_t ExecuteBitsAllowed();
