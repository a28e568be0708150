#include "platform/ui/bitmap_resource.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "res/bitmap_resources.h"

wxBitmap LoadBitmapResource(unsigned id) {
  const auto png = FindBitmapResource(id);
  if (png.empty()) return wxBitmap();
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream stream(png.data(), png.size());
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return wxBitmap();
  // A 24-bit bitmap has no alpha channel: a picture with transparent parts (the icon) keeps
  // its outline as a mask.
  if (image.HasAlpha()) image.ConvertAlphaToMask();
  return wxBitmap(image, 24);
}
