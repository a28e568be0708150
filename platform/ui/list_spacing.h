#pragma once

#include <wx/listctrl.h>

// The distance from one icon of `list` (an icon view) to the next: `width` across, `height`
// down, in pixels. The toolkit's own list on GTK takes only the width.
void SetIconSpacing(wxListCtrl& list, int width, int height);
