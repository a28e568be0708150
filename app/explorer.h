#pragma once

#include <wx/window.h>

#include <string>

class wxWebView;

// The news page: a browser window of which only navigation is used.
class CExplorer1 {
 public:
  // Creates the browser in `parent` at `rect`. Null window when the system has no browser engine;
  // the page area then stays empty.
  CExplorer1(wxWindow* parent, int id, const wxRect& rect);
  wxWindow* Window() const;
  // Loads `url` (ASCII) in the page.
  void Navigate(const std::string& url);

 private:
  wxWebView* view_ = nullptr;
  wxWindow* placeholder_ = nullptr;
};
