/*
 * Keeps a bitmap and draws it at the client origin whenever the window is painted.
 */
#include "platform/ui/picture_control.h"

#include <wx/dcclient.h>

PictureControl::PictureControl(wxWindow* parent, int id, const wxBitmap& bitmap,
                               const wxPoint& position, const wxSize& size, long style)
    : wxWindow(parent, id, position, size, style), bitmap_(bitmap) {
  // The lambda calls the virtual OnPaint, so a derived control's override runs without a binding
  // of its own.
  Bind(wxEVT_PAINT, [this](wxPaintEvent& event) { OnPaint(event); });
}

void PictureControl::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0, false);
}

void PictureControl::SetBitmap(const wxBitmap& bitmap) {
  bitmap_ = bitmap;
  Refresh();
}
