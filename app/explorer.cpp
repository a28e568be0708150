/*
 * Wraps a web view that may be unavailable: a plain sunken window then takes its place, so the
 * layout still gets a control, and navigation does nothing.
 */
#include "app/explorer.h"

#include <wx/webview.h>

CExplorer1::CExplorer1(wxWindow* parent, int id, const wxRect& rect) {
  if (wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
    view_ = wxWebView::New(parent, id, wxWebViewDefaultURLStr, rect.GetPosition(), rect.GetSize());
  }
  // Also reached when creating the view returned null.
  if (view_ == nullptr) {
    placeholder_ = new wxWindow(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_SUNKEN);
  }
}

wxWindow* CExplorer1::Window() const {
  return view_ != nullptr ? static_cast<wxWindow*>(view_) : placeholder_;
}

void CExplorer1::Navigate(const std::string& url) {
  if (view_ != nullptr) view_->LoadURL(wxString::FromUTF8(url));
}
