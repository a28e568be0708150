#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

// A static picture: shows its bitmap unscaled at its top-left corner. Where the window is
// smaller than the bitmap, only the bitmap's top-left part shows; where it is larger, the rest
// shows the window's background.
class PictureControl : public wxWindow {
 public:
  PictureControl(wxWindow* parent, int id, const wxBitmap& bitmap, const wxPoint& position,
                 const wxSize& size, long style = 0);
  const wxBitmap& GetBitmap() const { return bitmap_; }
  // Shows `bitmap` in place of the one shown (the window keeps its size).
  void SetBitmap(const wxBitmap& bitmap);

 protected:
  // Paints the window; a derived control paints its own way.
  virtual void OnPaint(wxPaintEvent& event);

  wxBitmap bitmap_;
};
