#pragma once

// The ways a file system refuses a write that trying again does not mend.
enum class WriteRefusal { NONE, NO_SPACE, READ_ONLY, NO_PERMISSION, QUOTA };

// What the last failed file-system call of this thread says: NONE when it failed for another
// reason. Read it at once, before any other call can change the thread's last error.
WriteRefusal LastWriteRefusal();
