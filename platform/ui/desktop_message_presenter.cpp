#include "platform/ui/desktop_message_presenter.h"

#include <wx/msgdlg.h>

#include <filesystem>
#include <system_error>

#include "platform/text/gbk.h"
#include "platform/ui/window_call.h"
#include "res/string_table.h"

namespace {

long MessageBoxStyle(unsigned type) {
  long style = 0;
  switch (type & MB_BUTTON_MASK) {
    case MB_OKCANCEL:
      style = wxOK | wxCANCEL;
      break;
    case MB_YESNO:
      style = wxYES_NO;
      break;
    default:
      style = wxOK;
      break;
  }
  switch (type & MB_ICON_MASK) {
    case MB_ICONERROR:
      return style | wxICON_ERROR;
    case MB_ICONQUESTION:
      return style | wxICON_QUESTION;
    case MB_ICONWARNING:
      return style | wxICON_WARNING;
    case MB_ICONINFORMATION:
      return style | wxICON_INFORMATION;
    default:
      return style | wxICON_NONE;
  }
}

int MessageBoxAnswer(unsigned type, int pressedId) {
  // Closing the box counts as its way out: Cancel, No, or OK when OK is all it has.
  switch (type & MB_BUTTON_MASK) {
    case MB_OKCANCEL:
      return pressedId == wxID_OK ? IDOK : IDCANCEL;
    case MB_YESNO:
      return pressedId == wxID_YES ? IDYES : IDNO;
    default:
      return IDOK;
  }
}

int ShowOnUiThread(const std::string& gbkText, unsigned type) {
  // No parent: the toolkit puts the box over the active window, which is the running dialog.
  wxMessageDialog box(nullptr, wxString::FromUTF8(GbkToUtf8Lossy(gbkText)),
                      wxString::FromUTF8(ExecutableCaption()), MessageBoxStyle(type));
  // The toolkit would label them in the desktop's language: the player reads Chinese.
  const auto label = [](StringId id) { return wxString::FromUTF8(LoadStringUtf8(id)); };
  box.SetOKCancelLabels(label(IDS_OK), label(IDS_BOX_CANCEL));
  box.SetYesNoLabels(label(IDS_BOX_YES), label(IDS_BOX_NO));
  return MessageBoxAnswer(type, box.ShowModal());
}

}  // namespace

std::string ExecutableCaption() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  return executable.stem().string();
}

int DesktopMessagePresenter::Show(const std::string& gbkText, unsigned type) {
  int answer = 0;
  if (!RunOnUiThread([&] { answer = ShowOnUiThread(gbkText, type); })) return 0;
  return answer;
}

MessagePresenter* InstallDesktopMessagePresenter() {
  static DesktopMessagePresenter presenter;
  return SetMessagePresenter(&presenter);
}
