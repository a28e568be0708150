#include "app/explorer.h"

#include <wx/webview.h>

#include <cstdio>
#include <exception>

#include "app/news_check.h"
#include "app/patch_context.h"
#include "platform/process/thread.h"
#include "platform/ui/window_call.h"
#include "res/string_table.h"

namespace {

// What the check's thread is handed; it deletes it.
struct NewsCheck {
  std::string url;
  std::shared_ptr<WindowLife> life;
  std::function<void(bool answered)> checked;
};

unsigned NewsCheckThread(void* parameter) {
  std::unique_ptr<NewsCheck> check(static_cast<NewsCheck*>(parameter));
  try {
    const bool answered = NewsPageAnswers(theContext.options, check->url.c_str());
    PostWindowCall(check->life, [checked = check->checked, answered] { checked(answered); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "news check: %s\n", e.what());
  }
  return 0;
}

// The page of our own: the text in the middle of the pane, nothing fetched.
wxString OwnPage() {
  return wxString::FromUTF8(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
      "<body style=\"margin:0;font-family:sans-serif;color:#555;background:#fff\">"
      "<div style=\"position:absolute;top:45%;width:100%;text-align:center\">" +
      LoadStringUtf8(IDS_NEWS_UNAVAILABLE) + "</div></body></html>");
}

}  // namespace

CExplorer1::CExplorer1(wxWindow* parent, int id, const wxRect& rect)
    : life_(std::make_shared<WindowLife>()) {
  if (wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
    view_ = wxWebView::New(parent, id, wxWebViewDefaultURLStr, rect.GetPosition(), rect.GetSize());
  }
  if (view_ == nullptr) {
    placeholder_ = new wxWindow(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_SUNKEN);
  } else {
    view_->Bind(wxEVT_WEBVIEW_ERROR, &CExplorer1::OnError, this);
  }
}

CExplorer1::~CExplorer1() { life_->End(); }

wxWindow* CExplorer1::Window() const {
  return view_ != nullptr ? static_cast<wxWindow*>(view_) : placeholder_;
}

void CExplorer1::Navigate(const std::string& url) {
  if (view_ == nullptr) return;
  url_ = url;
  ownPage_ = false;
  view_->LoadURL(wxString::FromUTF8(url));
  // The browser says nothing of an error status: the server's error page would show as news.
  checked_ = false;
  auto* check = new NewsCheck{url, life_, [this](bool answered) { OnNewsChecked(answered); }};
  if (AfxBeginThread(NewsCheckThread, check) == nullptr) delete check;
}

void CExplorer1::OnNewsChecked(bool answered) {
  checked_ = true;
  if (!answered) ShowOwnPage();
}

void CExplorer1::ShowOwnPage() {
  if (view_ == nullptr || ownPage_) return;
  ownPage_ = true;
  // Under the news page's address: the page stands in its place.
  view_->SetPage(OwnPage(), wxString::FromUTF8(url_));
}

void CExplorer1::OnError(wxWebViewEvent& event) {
  // A load that gave way to another (the own page among them) is no failure of the news.
  if (event.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED) return;
  ShowOwnPage();
}
