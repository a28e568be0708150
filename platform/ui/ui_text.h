#pragma once

#include <wx/string.h>

// Text `id` of the string table as a window shows it: loaded through a buffer of `limit` bytes
// (the GBK text cut there), then converted for display.
wxString TableText(unsigned id, int limit = 256);

// GBK bytes as a window shows them.
wxString GbkText(const char* gbk);
