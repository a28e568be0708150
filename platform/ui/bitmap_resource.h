#pragma once

#include <wx/bitmap.h>

// Bitmap `id` of the program's resources, 24-bit; a picture drawn with transparent parts comes
// with a mask of them. An invalid bitmap (IsOk() false) when there is no such bitmap or it cannot
// be read. User-interface thread only.
wxBitmap LoadBitmapResource(unsigned id);
