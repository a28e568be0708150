#include "platform/ui/top_level_window.h"

#include <wx/toplevel.h>

// Last: its macros would change what the headers above declare.
#include <windows.h>

#include <optional>

namespace {

struct Search {
  std::wstring title;
  HWND shown = nullptr;
  HWND any = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM data) {
  Search& search = *reinterpret_cast<Search*>(data);
  const int length = GetWindowTextLengthW(window);
  if (length != static_cast<int>(search.title.size())) return TRUE;
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  title.resize(static_cast<size_t>(GetWindowTextW(window, title.data(), length + 1)));
  if (title != search.title) return TRUE;
  if (search.any == nullptr) search.any = window;
  if (IsWindowVisible(window) && !IsIconic(window)) {
    search.shown = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool CanSearchOtherWindows() { return true; }

bool RaiseWindowWithTitle(const std::string& utf8Title) {
  Search search;
  search.title = wxString::FromUTF8(utf8Title).ToStdWstring();
  if (search.title.empty()) return false;
  // Every top-level window of the desktop, the first shown one with the title first: a program
  // may keep a hidden window of the same title (the main window while its wizard is up).
  if (FindWindowW(nullptr, search.title.c_str()) == nullptr) return false;
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  const HWND window = search.shown != nullptr ? search.shown : search.any;
  if (window == nullptr) return false;
  if (IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
  } else if (!IsWindowVisible(window)) {
    ShowWindow(window, SW_SHOW);
  }
  // A program the user just started may hand the foreground on; the window comes up anyway.
  SetForegroundWindow(window);
  BringWindowToTop(window);
  return true;
}

void ShowOwnWindowWithTitle(const std::string& utf8Title) {
  const wxString title = wxString::FromUTF8(utf8Title);
  for (auto node = wxTopLevelWindows.GetLast(); node != nullptr; node = node->GetPrevious()) {
    auto* window = dynamic_cast<wxTopLevelWindow*>(node->GetData());
    if (window == nullptr || window->GetTitle() != title || !window->IsShown()) continue;
    if (window->IsIconized()) window->Iconize(false);
    window->Raise();
    return;
  }
}
