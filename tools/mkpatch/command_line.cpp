#include "tools/mkpatch/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/list_check.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/terminal_progress.h"

namespace {

constexpr size_t MAX_URL_BYTES = 259;

constexpr const char* HELP = R"(usage: mkpatch build [--jobs N] [--level N] [--full] RELEASE_DIR HOST_DIR
       mkpatch check-lists DIR
       mkpatch --help

build        Builds an update server's files from a release folder: HOST_DIR/Update.lst and,
             for every file under RELEASE_DIR, HOST_DIR/<name>.mz (raw deflate, or the file
             itself when deflate does not make it smaller). Names go into the manifest in GBK.
             A file whose size and last-write time are those of the previous build keeps its
             download. HOST_DIR changes in one step at the end, or not at all; it belongs to
             mkpatch and must hold nothing else.
  --jobs N   compress on N threads (default: one per core)
  --level N  deflate level from 1 (fastest) to 9 (smallest, the default); downloads kept
             from the previous build keep the level they were made with
  --full     compress every file again
check-lists  Reads DIR/patchlist.txt and DIR/serverlist.txt as the client does and reports,
             line by line, what the client would misread.

Exit status: 0 done (check-lists: nothing found); 1 files refused (check-lists: findings);
2 wrong usage, or a folder or file that cannot be used.
)";

int Usage(std::ostream& err, const std::string& problem) {
  err << "mkpatch: " << problem << "\n" << "Try 'mkpatch --help'.\n";
  return EXIT_TROUBLE;
}

std::string Percent(uint64_t part, uint64_t whole) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress) {
  BuildOptions options;
  std::vector<std::string> folders;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--full") {
      options.full = true;
    } else if (args[i] == "--jobs") {
      if (i + 1 == args.size()) return Usage(err, "--jobs needs a number");
      char* end = nullptr;
      errno = 0;
      const unsigned long jobs = std::strtoul(args[++i].c_str(), &end, 10);
      if (*end != '\0' || errno != 0 || jobs == 0 || jobs > 1024 || args[i].empty()) {
        return Usage(err, "--jobs needs a number from 1 to 1024");
      }
      options.jobs = static_cast<unsigned>(jobs);
    } else if (args[i] == "--level") {
      if (i + 1 == args.size() || args[i + 1].size() != 1 || args[i + 1][0] < '1' || args[i + 1][0] > '9') {
        return Usage(err, "--level needs a number from 1 to 9");
      }
      options.level = args[++i][0] - '0';
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(err, "unknown option " + args[i]);
    } else {
      folders.push_back(args[i]);
    }
  }
  if (folders.size() != 2) return Usage(err, "build needs RELEASE_DIR and HOST_DIR");
  options.releaseDir = folders[0];
  options.hostDir = folders[1];

  std::optional<TerminalProgress> progress;
  if (showProgress) {
    progress.emplace(err);
    options.progress = [&](const BuildProgress& p) { progress->Show(p); };
  }
  try {
    const BuildReport report = BuildHost(options);
    if (progress) progress->Finish();
    for (const auto& warning : report.warnings) err << "mkpatch: warning: " << warning << "\n";
    out << "mkpatch: " << PrintableName(options.hostDir) << ": " << report.files << " files, " << report.bytes
        << " bytes in " << report.downloadBytes << " bytes of downloads (" << Percent(report.downloadBytes, report.bytes)
        << "); " << report.reused << " kept, " << report.compressed << " compressed, " << report.stored << " stored\n";
    out << "mkpatch: the longest name has " << report.longestName << " bytes: a base URL of at most "
        << (MAX_URL_BYTES - std::min(MAX_URL_BYTES, report.longestName)) << " bytes leaves the client room for it\n";
    return EXIT_OK;
  } catch (const ReleaseRefused& refused) {
    if (progress) progress->Finish();
    for (const auto& reason : refused.Reasons()) err << "mkpatch: " << reason << "\n";
    err << "mkpatch: nothing was changed in " << PrintableName(options.hostDir) << "\n";
    return EXIT_FINDINGS;
  } catch (const MkpatchError& error) {
    if (progress) progress->Finish();
    err << "mkpatch: " << error.what() << "\n" << "mkpatch: nothing was changed in " << PrintableName(options.hostDir) << "\n";
    return EXIT_TROUBLE;
  }
}

std::optional<std::string> ReadWhole(const std::string& path, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "mkpatch: cannot read " << PrintableName(path) << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  std::ostringstream body;
  body << in.rdbuf();
  if (in.bad()) {
    err << "mkpatch: cannot read " << PrintableName(path) << "\n";
    return std::nullopt;
  }
  return body.str();
}

int CheckLists(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return Usage(err, "check-lists needs DIR");
  const std::string& dir = args[1];
  bool readAll = true;
  size_t found = 0;
  const std::pair<const char*, std::vector<ListFinding> (*)(std::string_view)> lists[] = {
      {"patchlist.txt", CheckPatchList}, {"serverlist.txt", CheckServerList}};
  for (const auto& [file, check] : lists) {
    const std::optional<std::string> body = ReadWhole(dir + "/" + file, err);
    if (!body) {
      readAll = false;
      continue;
    }
    for (const auto& finding : check(*body)) {
      out << finding.file;
      if (finding.line > 0) out << ":" << finding.line;
      out << ": " << finding.message << "\n";
      ++found;
    }
  }
  if (!readAll) return EXIT_TROUBLE;
  return found == 0 ? EXIT_OK : EXIT_FINDINGS;
}

}  // namespace

int RunMkpatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress) {
  try {
    if (args.empty()) return Usage(err, "no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
      out << HELP;
      return EXIT_OK;
    }
    if (args[0] == "build") return Build(args, out, err, showProgress);
    if (args[0] == "check-lists") return CheckLists(args, out, err);
    return Usage(err, "unknown command " + args[0]);
  } catch (const std::exception& e) {
    err << "mkpatch: " << e.what() << "\n";
    return EXIT_TROUBLE;
  }
}
