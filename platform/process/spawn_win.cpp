#include "platform/process/spawn.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/native_path.h"
#include "platform/process/command_line.h"

namespace {

// Nothing is shown on screen for a failed start; this line is what a player or a support desk
// has to go on.
bool ReportFailedStart(const std::string& path, const char* why) {
  std::fprintf(stderr, "patch.exe: cannot start %s: %s\n", path.c_str(), why);
  return false;
}

}  // namespace

bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
  // The program is named exactly (no search along PATH, no ".exe" added): the application name
  // is the path itself, with the separators the system takes.
  std::optional<std::wstring> program = WideFromUtf8(path);
  std::optional<std::wstring> line = WideFromUtf8(CommandLineFor(path, args));
  if (!program || !line) return ReportFailedStart(path, "not valid UTF-8");
  for (wchar_t& c : *program) {
    if (c == L'/') c = L'\\';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handle of this process is inherited (sockets of the transfer library, files of the run);
  // a console program shares the console, if there is one. A process group of its own: a
  // Ctrl+C meant for this process does not end it.
  if (!CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                      &startup, &started)) {
    SetErrnoFromLastError();
    return ReportFailedStart(path, std::strerror(errno));
  }
  // Detached: nobody waits for it, and nothing of it is kept.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}
