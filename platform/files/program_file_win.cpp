#include "platform/files/program_file.h"

// No permission bit decides here whether a file may be run: its name does.
bool LooksLikeProgram(FileHandle) { return false; }

FilePermissions ExecuteBitsAllowed() { return 0; }
