// Started by the Windows tests: writes its arguments, one per line in UTF-8, as the system's
// reader splits its command line, to a file written whole under another name first (the tests
// read it as soon as it is there). Built twice: as the process tests' writer, whose first
// argument names the file, and (ARGS_FILE defined) as the engine tests' login program, which
// writes every argument to that fixed name in the folder it was started in.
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
#ifdef ARGS_FILE
  const int first = 1;
  if (argv == nullptr) return 1;
  const std::wstring target = ARGS_FILE;
  const std::wstring partial = target + L".tmp";
#else
  const int first = 2;
  if (argv == nullptr || count < 2) return 1;
  const std::wstring target = argv[1];
  const std::wstring partial = target + L".part";
#endif
  std::string text;
  for (int i = first; i < count; ++i) text += Utf8(argv[i]) + "\n";
  FILE* out = _wfopen(partial.c_str(), L"wb");
  if (out == nullptr) return 1;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
