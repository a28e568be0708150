/*
 * Loads the bar's picture at construction and, on each paint, copies unscaled as much of it as
 * fits the window's current size, so a caller shows progress by resizing the window.
 */
#include "progress/myprog_bar.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>

#include "platform/ui/bitmap_resource.h"
#include "res/resource_ids.h"

CMyprogBar::CMyprogBar(wxWindow* parent, int id, const wxPoint& position, const wxSize& size)
    : PictureControl(parent, id, LoadBitmapResource(IDB_PROGRESS_BAR), position, size) {}

void CMyprogBar::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize size = GetSize();
  // A bar wider than its picture shows its background beyond the picture's right edge.
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  // Without a usable picture the cleared background is all that shows.
  if (!bitmap_.IsOk()) return;
  wxMemoryDC memory;
  memory.SelectObjectAsSource(bitmap_);
  dc.Blit(0, 0, std::min(size.x, bitmap_.GetWidth()), std::min(size.y, bitmap_.GetHeight()),
          &memory, 0, 0, wxCOPY);
}
