#pragma once

#include <wx/window.h>

#include <memory>
#include <string>

class wxWebView;
class wxWebViewEvent;
class WindowLife;

// The news page: a browser window of which only navigation is used. When the page cannot be
// loaded (the host is down, or it answers with an error status) the browser shows a short page
// of the client's own in place of its error page or the server's.
class CExplorer1 {
 public:
  // Creates the browser in `parent` at `rect`. Null window when the system has no browser engine;
  // the page area then stays empty.
  CExplorer1(wxWindow* parent, int id, const wxRect& rect);
  ~CExplorer1();
  wxWindow* Window() const;
  // Loads `url` (ASCII) in the page, and asks on a thread of its own whether it answers.
  void Navigate(const std::string& url);
  // Whether the client's own page is shown instead of the news.
  bool ShowsOwnPage() const { return ownPage_; }
  // Whether the check of the last Navigate has answered.
  bool NewsChecked() const { return checked_; }

 private:
  void OnNewsChecked(bool answered);
  void ShowOwnPage();
  void OnError(wxWebViewEvent& event);

  wxWebView* view_ = nullptr;
  wxWindow* placeholder_ = nullptr;
  std::string url_;
  bool ownPage_ = false;
  bool checked_ = false;
  std::shared_ptr<WindowLife> life_;
};
