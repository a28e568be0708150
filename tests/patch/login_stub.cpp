// The login program of the Windows engine tests: writes its arguments, one per line in UTF-8,
// to "login-args" in the folder it was started in, as the Linux tests' shell script does.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return 1;
  std::string text;
  for (int i = 1; i < count; ++i) text += Utf8(argv[i]) + "\n";
  // Written whole under another name first: the test reads the file as soon as it is there.
  FILE* out = _wfopen(L"login-args.tmp", L"wb");
  if (out == nullptr) return 1;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return MoveFileExW(L"login-args.tmp", L"login-args", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
