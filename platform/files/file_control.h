#pragma once

#include <cstdint>

#include "platform/files/file_handle.h"

// Waits until the file's data and size are on the disk.
bool FlushFile(FileHandle file);

bool SetPermissions(FileHandle file, FilePermissions permissions);

// Asks the file system to reserve `size` bytes from the start; a file system that cannot is no
// worse off, so the answer is not given.
void Preallocate(FileHandle file, uint64_t size);

// Reserves `size` bytes from the start and makes the file that long: writing into it (through a
// mapping, say) then cannot find the disk full.
bool ReserveAndResize(FileHandle file, uint64_t size);

// The whole file will be read once from its start.
void AdviseSequentialRead(FileHandle file);

// Moves the position of the next read or write to `offset` from the start.
bool SeekTo(FileHandle file, uint64_t offset);
