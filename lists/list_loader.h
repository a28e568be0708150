#pragma once

// The list loader's thread procedure: the parameter is the context to fill. Returns the list
// flag: 1 when the update-server list was read without error (and OK was enabled).
unsigned ListLoaderThread(void* context);
