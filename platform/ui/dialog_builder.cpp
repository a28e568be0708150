#include "platform/ui/dialog_builder.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/fontenum.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/ui/bitmap_resource.h"
#include "platform/ui/picture_control.h"

namespace {

// Faces that hold the Chinese glyphs of the templates, best match first.
const char* const CHINESE_FACES[] = {
    "SimSun",
    "NSimSun",
    "WenQuanYi Zen Hei",
    "Noto Sans CJK SC",
    "Noto Serif CJK SC",
    "AR PL UMing CN",
    "Droid Sans Fallback",
};

// SimSun by its names; "MS Shell Dlg" is the dialog face, which is SimSun on the Chinese systems
// the templates were made on.
bool IsSongTi(const wxString& face) {
  return face == wxString::FromUTF8("宋体") || face.CmpNoCase("SimSun") == 0 ||
         face.CmpNoCase("MS Shell Dlg") == 0;
}

long DialogStyle(unsigned style) {
  long wxStyle = 0;
  if (style & DLG_CAPTION) wxStyle |= wxCAPTION;
  if (style & DLG_SYSTEM_MENU) wxStyle |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (style & DLG_MINIMIZE_BOX) wxStyle |= wxMINIMIZE_BOX;
  if (style & DLG_NO_TASKBAR) wxStyle |= wxFRAME_NO_TASKBAR;
  return wxStyle;
}

long BorderStyle(unsigned style) {
  if (style & (CTL_SUNKEN | CTL_STATIC_EDGE)) return wxBORDER_SUNKEN;
  if (style & CTL_BORDER) return wxBORDER_SIMPLE;
  return wxBORDER_NONE;
}

wxWindow* MakeControl(wxWindow* parent, const ControlTemplate& control, const wxRect& rect,
                      bool startsRadioGroup) {
  const int id = control.id == -1 ? wxID_ANY : control.id;
  const wxString text = wxString::FromUTF8(control.text);
  const wxPoint position = rect.GetPosition();
  const wxSize size = rect.GetSize();
  const long border = BorderStyle(control.style);
  switch (control.kind) {
    case ControlKind::STATIC_TEXT:
      return new wxStaticText(parent, id, text, position, size, wxST_NO_AUTORESIZE | border);
    case ControlKind::PUSH_BUTTON:
      return new wxButton(parent, id, text, position, size);
    case ControlKind::DEFAULT_PUSH_BUTTON: {
      auto* button = new wxButton(parent, id, text, position, size);
      button->SetDefault();
      return button;
    }
    case ControlKind::GROUP_BOX:
      return new wxStaticBox(parent, id, text, position, size);
    case ControlKind::RADIO_BUTTON:
      return new wxRadioButton(parent, id, text, position, size, startsRadioGroup ? wxRB_GROUP : 0);
    case ControlKind::PICTURE:
      return new PictureControl(parent, id, LoadBitmapResource(control.imageId), position, size,
                                border);
    case ControlKind::BLACK_FRAME: {
      auto* frame = new wxWindow(parent, id, position, size, wxBORDER_NONE);
      frame->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWFRAME));
      return frame;
    }
    case ControlKind::LIST_VIEW:
      return new wxListCtrl(parent, id, position, size,
                            ((control.style & CTL_ICON_VIEW) ? wxLC_ICON : wxLC_LIST) | border);
    case ControlKind::BROWSER:
      // Stands in for the news page when the dialog supplies none (as in layout tests).
      return new wxWindow(parent, id, position, size, wxBORDER_SUNKEN);
    case ControlKind::EDIT_TEXT:
      return new wxTextCtrl(parent, id, text, position, size, border);
    case ControlKind::DROP_LIST:
      return new wxChoice(parent, id, position, wxSize(size.x, -1));
  }
  return nullptr;
}

// A picture takes its bitmap's size plus its border, keeping its top-left corner, or its
// bottom-right one when it is right-justified.
void FitPictureToBitmap(wxWindow& window, const ControlTemplate& control, const wxRect& rect) {
  auto* picture = dynamic_cast<PictureControl*>(&window);
  if (picture == nullptr || !picture->GetBitmap().IsOk()) return;
  const wxSize border = window.GetSize() - window.GetClientSize();
  const wxSize size = picture->GetBitmap().GetSize() + border;
  wxPoint position = rect.GetPosition();
  if (control.style & CTL_RIGHT_JUST) {
    position = wxPoint(rect.GetRight() + 1 - size.x, rect.GetBottom() + 1 - size.y);
  }
  window.SetSize(wxRect(position, size));
}

// The templates were laid out for SimSun, whose line is as tall as its em: a one-line label of
// 8 vertical units holds it exactly. A stand-in face needs more room above and below the em
// (descenders), and GTK cuts what does not fit. The label keeps its place in the layout and
// grows to one line of its font, around the middle of its template rectangle.
void FitLabelToLine(wxWindow& window, const wxRect& rect) {
  const int line = window.GetCharHeight();
  if (line <= rect.height) return;
  const int top = rect.y - (line - rect.height) / 2;
  window.SetSize(wxRect(rect.x, top, rect.width, line));
}

// A text field or a drop list of GTK is taller than the row a template gives it (its frame and
// padding): it takes the height it needs, around the middle of its row.
void FitFieldToItsHeight(wxWindow& window, const wxRect& rect) {
  const int height = window.GetBestSize().y;
  if (height <= rect.height) return;
  const int top = rect.y - (height - rect.height) / 2;
  window.SetSize(wxRect(rect.x, top, rect.width, height));
}

bool TakesFocus(ControlKind kind) {
  switch (kind) {
    case ControlKind::PUSH_BUTTON:
    case ControlKind::DEFAULT_PUSH_BUTTON:
    case ControlKind::RADIO_BUTTON:
    case ControlKind::LIST_VIEW:
    case ControlKind::EDIT_TEXT:
    case ControlKind::DROP_LIST:
      return true;
    default:
      return false;
  }
}

}  // namespace

wxString ResolveFontFace(const wxString& face) {
  if (wxFontEnumerator::IsValidFacename(face)) return face;
  for (const char* candidate : CHINESE_FACES) {
    if (wxFontEnumerator::IsValidFacename(candidate)) return candidate;
  }
  return wxNORMAL_FONT->GetFaceName();
}

wxFont MakeTemplateFont(const DialogTemplate& dialogTemplate) {
  wxFontInfo info(dialogTemplate.pointSize);
  info.FaceName(ResolveFontFace(wxString::FromUTF8(dialogTemplate.fontFace)));
  if (dialogTemplate.bold) info.Bold();
  return wxFont(info);
}

DialogBaseUnits MeasureBaseUnits(const wxWindow& window) {
  // The average width is taken over the Latin letters and rounded the way the dialog manager
  // rounds it.
  const int alphabetWidth =
      window.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").x;
  return {(alphabetWidth / 26 + 1) / 2, window.GetCharHeight()};
}

DialogBaseUnits TemplateBaseUnits(const wxWindow& dialog, const DialogTemplate& dialogTemplate) {
  const wxString face = wxString::FromUTF8(dialogTemplate.fontFace);
  if (ResolveFontFace(face) == face || !IsSongTi(face)) return MeasureBaseUnits(dialog);
  // A Chinese character is one em wide in every Chinese face.
  const int em = dialog.GetTextExtent(wxString::FromUTF8("宋")).x;
  return SongTiBaseUnits(em, dialogTemplate.bold);
}

bool CreateDialogFromTemplate(wxDialog& dialog, wxWindow* parent,
                              const DialogTemplate& dialogTemplate,
                              const ControlFactories& factories) {
  if (!dialog.Create(parent, wxID_ANY, wxString::FromUTF8(dialogTemplate.title), wxDefaultPosition,
                     wxDefaultSize, DialogStyle(dialogTemplate.style))) {
    return false;
  }
  dialog.SetFont(MakeTemplateFont(dialogTemplate));
  const DialogBaseUnits base = TemplateBaseUnits(dialog, dialogTemplate);
  dialog.SetClientSize(HorizontalUnitsToPixels(dialogTemplate.cx, base),
                       VerticalUnitsToPixels(dialogTemplate.cy, base));

  bool radioGroupOpen = false;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    if (control.style & CTL_GROUP) radioGroupOpen = false;
    const bool startsRadioGroup = control.kind == ControlKind::RADIO_BUTTON && !radioGroupOpen;
    if (control.kind == ControlKind::RADIO_BUTTON) radioGroupOpen = true;

    const PixelRect pixels =
        DialogUnitsToPixels(control.x, control.y, control.cx, control.cy, base);
    const wxRect rect(pixels.x, pixels.y, pixels.width, pixels.height);
    wxWindow* window = nullptr;
    if (auto factory = factories.find(control.id); factory != factories.end()) {
      window = factory->second(&dialog, control, rect);
    } else {
      window = MakeControl(&dialog, control, rect, startsRadioGroup);
    }
    if (window == nullptr) continue;
    if (control.kind == ControlKind::PICTURE) FitPictureToBitmap(*window, control, rect);
    if (control.kind == ControlKind::STATIC_TEXT) FitLabelToLine(*window, rect);
    if (control.kind == ControlKind::EDIT_TEXT || control.kind == ControlKind::DROP_LIST) {
      FitFieldToItsHeight(*window, rect);
    }
    if (TakesFocus(control.kind) && !(control.style & CTL_TABSTOP)) window->SetCanFocus(false);
    if (control.style & CTL_DISABLED) window->Disable();
    if (control.style & CTL_HIDDEN) window->Hide();
  }
  return true;
}
