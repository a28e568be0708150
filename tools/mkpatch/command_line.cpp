#include "tools/mkpatch/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/files/whole_file.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/delta_build.h"
#include "tools/mkpatch/list_check.h"
#include "tools/mkpatch/list_signing.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/signing_key.h"
#include "tools/mkpatch/terminal_progress.h"

namespace {

constexpr size_t MAX_URL_BYTES = 259;

constexpr const char* HELP =
    R"(usage: mkpatch build [--jobs N] [--level N] [--full] [--delta-history N]
                    [--key SECRET [--expires DAYS]] RELEASE_DIR HOST_DIR
       mkpatch keygen DIR
       mkpatch sign-lists DIR --key SECRET [--expires DAYS]
       mkpatch check-lists [--pub PUBLIC] DIR
       mkpatch --help

build        Builds an update server's files from a release folder: HOST_DIR/Update.lst and,
             for every file under RELEASE_DIR, HOST_DIR/<name>.mz (raw deflate, or the file
             itself when deflate does not make it smaller). Names go into the manifest in GBK;
             each entry carries h=<SHA-256 of the file>. A file whose size and last-write time
             are those of the previous build keeps its download. HOST_DIR changes in one step
             at the end, or not at all; it belongs to mkpatch and must hold nothing else.
  --jobs N   compress on N threads (default: one per core)
  --level N  deflate level from 1 (fastest) to 9 (smallest, the default); downloads kept
             from the previous build keep the level they were made with
  --full     compress every file again
  --delta-history N
             for every file that changed, publish zstd deltas from the N last versions the
             host served (default 2, at most 8; 0: no deltas), each as
             HOST_DIR/<name>.<16 hex digits of the old version's SHA-256>.zd, when it is
             smaller than half the file's download. The older versions are kept beside the
             host, in .<HOST_DIR name>.delta-history, out of the web server's reach.
  --key SECRET  also write HOST_DIR/Update.lst.sig, the manifest signed with this secret key
  --expires DAYS  the signature expires DAYS days after the build (default: never)
keygen       Makes a signing key pair in DIR: signing.key, the secret key (readable by you
             only; keep it offline) and signing.pub, the public key that clients are built
             with (-DPATCH_TRUSTED_KEYS). Never replaces a key.
sign-lists   Signs DIR/patchlist.txt and DIR/serverlist.txt into patchlist.txt.sig and
             serverlist.txt.sig. Sign again after every change of a list.
check-lists  Reads DIR/patchlist.txt and DIR/serverlist.txt as the client does and reports,
             line by line, what the client would misread. With --pub, also checks the lists'
             signatures against that public key, as a client built with it would.
  --passphrase-file FILE  (keygen, build, sign-lists) the secret key is, or is to be,
             encrypted with the passphrase on the first line of FILE

Exit status: 0 done (check-lists: nothing found); 1 files refused (check-lists: findings);
2 wrong usage, or a folder or file that cannot be used.
)";

int Usage(std::ostream& err, const std::string& problem) {
  err << "mkpatch: " << problem << "\n"
      << "Try 'mkpatch --help'.\n";
  return EXIT_TROUBLE;
}

std::string Percent(uint64_t part, uint64_t whole) {
  char text[16];
  std::snprintf(
      text, sizeof text, "%.1f%%",
      whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// --key, --expires and --passphrase-file, wherever they stand.
struct KeyOptions {
  std::optional<std::string> key;
  std::optional<std::string> passphraseFile;
  int64_t validSeconds = 0;
};

constexpr int MAX_VALID_DAYS = 3650;

// Takes the option at args[i] when it is one of these; false when it is not. Sets `problem`
// for a malformed one.
bool TakeKeyOption(const std::vector<std::string>& args, size_t& i, KeyOptions& options,
                   std::string& problem) {
  const std::string& arg = args[i];
  if (arg != "--key" && arg != "--expires" && arg != "--passphrase-file") return false;
  if (i + 1 == args.size() || args[i + 1].empty()) {
    problem = arg + " needs " + (arg == "--expires" ? "a number of days" : "a file");
    return true;
  }
  const std::string& value = args[++i];
  if (arg == "--key") {
    options.key = value;
  } else if (arg == "--passphrase-file") {
    options.passphraseFile = value;
  } else {
    char* end = nullptr;
    errno = 0;
    const long days = std::strtol(value.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || days < 1 || days > MAX_VALID_DAYS || value[0] == '+') {
      problem = "--expires needs a number of days from 1 to " + std::to_string(MAX_VALID_DAYS);
    } else {
      options.validSeconds = days * 86400;
    }
  }
  return true;
}

std::optional<std::string> Passphrase(const KeyOptions& options) {
  if (!options.passphraseFile) return std::nullopt;
  return ReadPassphraseFile(*options.passphraseFile);
}

int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
          bool showProgress) {
  BuildOptions options;
  KeyOptions keyOptions;
  std::vector<std::string> folders;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string problem;
    if (TakeKeyOption(args, i, keyOptions, problem)) {
      if (!problem.empty()) return Usage(err, problem);
    } else if (args[i] == "--full") {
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
    } else if (args[i] == "--delta-history") {
      if (i + 1 == args.size() || args[i + 1].size() != 1 || args[i + 1][0] < '0' ||
          args[i + 1][0] > '0' + static_cast<int>(MAX_DELTA_HISTORY)) {
        return Usage(
            err, "--delta-history needs a number from 0 to " + std::to_string(MAX_DELTA_HISTORY));
      }
      options.deltaHistory = static_cast<unsigned>(args[++i][0] - '0');
    } else if (args[i] == "--level") {
      if (i + 1 == args.size() || args[i + 1].size() != 1 || args[i + 1][0] < '1' ||
          args[i + 1][0] > '9') {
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
  if (!keyOptions.key && (keyOptions.validSeconds != 0 || keyOptions.passphraseFile)) {
    return Usage(err, "--expires and --passphrase-file go with --key");
  }
  options.validSeconds = keyOptions.validSeconds;

  std::optional<TerminalProgress> progress;
  if (showProgress) {
    progress.emplace(err);
    options.progress = [&](const BuildProgress& p) { progress->Show(p); };
  }
  try {
    // The key is opened first: a wrong one should not cost a whole build.
    std::optional<SigningKey> key;
    if (keyOptions.key) key.emplace(SigningKey::Load(*keyOptions.key, Passphrase(keyOptions)));
    options.key = key ? &*key : nullptr;
    const BuildReport report = BuildHost(options);
    if (progress) progress->Finish();
    for (const auto& warning : report.warnings) err << "mkpatch: warning: " << warning << "\n";
    out << "mkpatch: " << PrintableName(options.hostDir) << ": " << report.files << " files, "
        << report.bytes << " bytes in " << report.downloadBytes << " bytes of downloads ("
        << Percent(report.downloadBytes, report.bytes) << "); " << report.reused << " kept, "
        << report.compressed << " compressed, " << report.stored << " stored; " << report.deltas
        << " deltas in " << report.deltaBytes << " bytes\n";
    out << "mkpatch: the longest name has " << report.longestName
        << " bytes: a base URL of at most "
        << (MAX_URL_BYTES - std::min(MAX_URL_BYTES, report.longestName))
        << " bytes leaves the client room for it\n";
    if (key) {
      out << "mkpatch: Update.lst signed with key " << KeyId(key->PublicKey()) << ", serial "
          << report.serial << ", "
          << (report.expires == 0 ? std::string("never expires")
                                  : "expires " + UtcText(report.expires))
          << "\n";
    } else {
      out << "mkpatch: Update.lst is not signed (no --key): clients built with trusted keys refuse "
             "it\n";
    }
    return EXIT_OK;
  } catch (const ReleaseRefused& refused) {
    if (progress) progress->Finish();
    for (const auto& reason : refused.Reasons()) err << "mkpatch: " << reason << "\n";
    err << "mkpatch: nothing was changed in " << PrintableName(options.hostDir) << "\n";
    return EXIT_FINDINGS;
  } catch (const MkpatchError& error) {
    if (progress) progress->Finish();
    err << "mkpatch: " << error.what() << "\n"
        << "mkpatch: nothing was changed in " << PrintableName(options.hostDir) << "\n";
    return EXIT_TROUBLE;
  }
}

std::optional<std::string> ReadWhole(const std::string& path, std::ostream& err) {
  // Keys and lists are small; a file this large is neither.
  constexpr size_t LIMIT = size_t{64} << 20;
  std::optional<std::string> text = ReadWholeFile(path, LIMIT);
  if (!text) {
    err << "mkpatch: cannot read " << PrintableName(path) << ": " << std::strerror(errno) << "\n";
  }
  return text;
}

int CheckLists(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> pubFile;
  std::vector<std::string> folders;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--pub") {
      if (i + 1 == args.size() || args[i + 1].empty())
        return Usage(err, "--pub needs a public key file");
      pubFile = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(err, "unknown option " + args[i]);
    } else {
      folders.push_back(args[i]);
    }
  }
  if (folders.size() != 1) return Usage(err, "check-lists needs DIR");
  const std::string& dir = folders[0];
  std::optional<Ed25519PublicKey> publicKey;
  if (pubFile) {
    const std::optional<std::string> text = ReadWhole(*pubFile, err);
    if (!text) return EXIT_TROUBLE;
    publicKey = ParsePublicKeyText(*text);
    if (!publicKey) {
      err << "mkpatch: " << PrintableName(*pubFile)
          << " is not a public key file (one line \"ed25519-public <64 hex digits>\")\n";
      return EXIT_TROUBLE;
    }
  }
  bool readAll = true;
  size_t found = 0;
  const auto print = [&](const ListFinding& finding) {
    out << finding.file;
    if (finding.line > 0) out << ":" << finding.line;
    out << ": " << finding.message << "\n";
    ++found;
  };
  const std::pair<const char*, std::vector<ListFinding> (*)(std::string_view)> lists[] = {
      {"patchlist.txt", CheckPatchList}, {"serverlist.txt", CheckServerList}};
  for (const auto& [file, check] : lists) {
    const std::optional<std::string> body = ReadWhole(dir + "/" + file, err);
    if (!body) {
      readAll = false;
      continue;
    }
    for (const auto& finding : check(*body)) print(finding);
  }
  if (publicKey) {
    for (const auto& finding : CheckListSignatures(dir, *publicKey, time(nullptr))) print(finding);
  }
  if (!readAll) return EXIT_TROUBLE;
  return found == 0 ? EXIT_OK : EXIT_FINDINGS;
}

int Keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  KeyOptions keyOptions;
  std::vector<std::string> folders;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string problem;
    if (args[i] == "--passphrase-file" && TakeKeyOption(args, i, keyOptions, problem)) {
      if (!problem.empty()) return Usage(err, problem);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(err, "unknown option " + args[i]);
    } else {
      folders.push_back(args[i]);
    }
  }
  if (folders.size() != 1) return Usage(err, "keygen needs DIR");
  try {
    const KeyPairFiles files = GenerateKeyPair(folders[0], Passphrase(keyOptions));
    out << "mkpatch: key " << files.keyId << "\n"
        << "mkpatch: secret key " << PrintableName(files.secretPath)
        << (keyOptions.passphraseFile ? " (encrypted)" : "")
        << ": keep it offline and backed up; whoever holds it can publish to every player\n"
        << "mkpatch: public key " << PrintableName(files.publicPath)
        << ": build the client with -DPATCH_TRUSTED_KEYS=<this file>\n";
    return EXIT_OK;
  } catch (const MkpatchError& error) {
    err << "mkpatch: " << error.what() << "\n";
    return EXIT_TROUBLE;
  }
}

int SignListsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  KeyOptions keyOptions;
  std::vector<std::string> folders;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string problem;
    if (TakeKeyOption(args, i, keyOptions, problem)) {
      if (!problem.empty()) return Usage(err, problem);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(err, "unknown option " + args[i]);
    } else {
      folders.push_back(args[i]);
    }
  }
  if (folders.size() != 1) return Usage(err, "sign-lists needs DIR");
  if (!keyOptions.key) return Usage(err, "sign-lists needs --key SECRET");
  try {
    const SigningKey key = SigningKey::Load(*keyOptions.key, Passphrase(keyOptions));
    const int64_t now = time(nullptr);
    for (const auto& signature : SignLists(folders[0], key, now, keyOptions.validSeconds)) {
      out << "mkpatch: " << PrintableName(signature.file) << ": key " << KeyId(key.PublicKey())
          << ", serial " << signature.serial << ", "
          << (keyOptions.validSeconds == 0 ? std::string("never expires")
                                           : "expires " + UtcText(now + keyOptions.validSeconds))
          << "\n";
    }
    return EXIT_OK;
  } catch (const MkpatchError& error) {
    err << "mkpatch: " << error.what() << "\n";
    return EXIT_TROUBLE;
  }
}

}  // namespace

int RunMkpatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool showProgress) {
  try {
    if (args.empty()) return Usage(err, "no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
      out << HELP;
      return EXIT_OK;
    }
    if (args[0] == "build") return Build(args, out, err, showProgress);
    if (args[0] == "check-lists") return CheckLists(args, out, err);
    if (args[0] == "keygen") return Keygen(args, out, err);
    if (args[0] == "sign-lists") return SignListsCommand(args, out, err);
    return Usage(err, "unknown command " + args[0]);
  } catch (const std::exception& e) {
    err << "mkpatch: " << e.what() << "\n";
    return EXIT_TROUBLE;
  }
}
