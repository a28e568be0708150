#include "platform/process/own_program.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <vector>

#include "platform/files/native_path.h"

std::string OwnProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      std::optional<std::string> utf8 = Utf8FromWide(std::wstring_view(path.data(), length));
      if (!utf8) return std::string();
      // "/" between folders, as everywhere in this layer's paths.
      for (char& c : *utf8) {
        if (c == '\\') c = '/';
      }
      return utf8->substr(0, utf8->rfind('/') + 1);
    }
    path.resize(path.size() * 2);
  }
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void EndProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // Not reached: the process ends within the call.
  ExitProcess(static_cast<UINT>(status));
}
