#pragma once

#include <wx/dialog.h>
#include <wx/font.h>

#include <functional>
#include <map>

#include "platform/ui/dialog_units.h"
#include "res/dialog_templates.h"

// Building a dialog window from its template: the template's font, the controls placed at
// their dialog-unit positions converted with that font's base units. Positions are absolute;
// nothing is laid out by sizers.

// The face `face` when the system has it, else the first Chinese face it has, else the
// default face. Texts of every template are Chinese, so the fallback must carry its glyphs.
wxString ResolveFontFace(const wxString& face);

wxFont MakeTemplateFont(const DialogTemplate& dialogTemplate);

// Base units of `window`'s font, measured.
DialogBaseUnits MeasureBaseUnits(const wxWindow& window);

// Base units of the template's font for `dialog`, which has that font set. Measured when the
// system has the face; a stand-in face has other proportions (a taller line, narrower letters),
// so for SimSun, which the tables were drawn for, the units are SimSun's at the size the
// stand-in draws: the layout keeps the proportions of the tables and the stand-in's text fits.
DialogBaseUnits TemplateBaseUnits(const wxWindow& dialog, const DialogTemplate& dialogTemplate);

// Makes the window of one control in place of the kind the template names, at `rect` (pixels,
// in the dialog's client area). Used for controls of the dialog's own classes and for the news
// page. The builder then applies the template's visibility and enabled state; a picture
// control it gets is sized to its bitmap like any other.
using ControlFactory =
    std::function<wxWindow*(wxWindow* parent, const ControlTemplate& control, const wxRect& rect)>;
using ControlFactories = std::map<int, ControlFactory>;

// Creates `dialog` (constructed with wxDialog's default constructor and not yet created) from
// `dialogTemplate` with all of its controls. False when the window could not be created.
bool CreateDialogFromTemplate(wxDialog& dialog, wxWindow* parent,
                              const DialogTemplate& dialogTemplate,
                              const ControlFactories& factories = {});
