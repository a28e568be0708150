#pragma once

#include "platform/ui/picture_control.h"

// The progress bar: a picture of bitmap 139 painted unscaled at its top-left corner over the
// whole window, so that narrowing the window uncovers less of the picture, from the left.
class CMyprogBar : public PictureControl {
 public:
  CMyprogBar(wxWindow* parent, int id, const wxPoint& position, const wxSize& size);

 protected:
  void OnPaint(wxPaintEvent& event) override;
};
