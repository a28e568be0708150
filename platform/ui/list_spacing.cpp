#include "platform/ui/list_spacing.h"

#ifdef __WXMSW__
// Last: its macros would change what the headers above declare.
#include <windows.h>

#include <commctrl.h>

void SetIconSpacing(wxListCtrl& list, int width, int height) {
  // The system's list view keeps the spacing; the toolkit offers no call for it there.
  SendMessageW(static_cast<HWND>(list.GetHWND()), LVM_SETICONSPACING, 0, MAKELPARAM(width, height));
}
#else
void SetIconSpacing(wxListCtrl& list, int width, int) { list.SetItemSpacing(width); }
#endif
