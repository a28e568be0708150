/*
 * Runs one mkpatch command from its argument list to an exit status. RunMkpatch looks the command
 * up in the table, parses its options and operands, and passes them to a handler such as Build or
 * CheckLists, which checks how options combine, opens keys, calls the code that does the work and
 * words its report. The handlers share one Results, which gathers errors, warnings and JSON fields
 * until End writes them and hands back the status. So a handler sets its fields first and then
 * returns through End once. Work that fails throws MkpatchError, which the handlers' try blocks
 * turn into a message and EXIT_TROUBLE.
 */
#include "tools/mkpatch/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "patch_version.h"
#include "platform/files/whole_file.h"
#include "tools/mkpatch/build_host.h"
#include "tools/mkpatch/command_table.h"
#include "tools/mkpatch/delta_build.h"
#include "tools/mkpatch/host_check.h"
#include "tools/mkpatch/host_publish.h"
#include "tools/mkpatch/json_value.h"
#include "tools/mkpatch/list_check.h"
#include "tools/mkpatch/list_signing.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "tools/mkpatch/statement.h"
#include "tools/mkpatch/terminal_progress.h"

namespace {

// Build subtracts the longest download name from this to tell the operator how long a base URL may
// be.
constexpr size_t MAX_URL_BYTES = 259;
// Upper bound for both --expires and --keep-days. At 86400 seconds a day it comes to 315,360,000
// seconds, which fits even a 32-bit long. The number also stands as plain text in PublishCommand's
// usage message and in the option table, so a change here has to be made there too.
constexpr int MAX_VALID_DAYS = 3650;

// What a command says, to the operator on `err` and, with --json, as one object on `out` once
// it ends, whichever way that is.
class Results {
 public:
  // Keeps references to both streams, so they must outlive this object. The status starts as
  // EXIT_OK, and End sets the one the command finished with.
  Results(const char* command, bool json, std::ostream& out, std::ostream& err)
      : json_(json),
        out_(out),
        err_(err),
        object_(JsonValue::MakeObject()),
        errors_(JsonValue::MakeArray()),
        warnings_(JsonValue::MakeArray()) {
    object_.Set("command", command);
    object_.Set("status", EXIT_OK);
  }
  // A copy would gather errors and warnings of its own, and neither object's End would then report
  // them all.
  Results(const Results&) = delete;
  Results& operator=(const Results&) = delete;

  bool Json() const { return json_; }
  // Handlers add their own fields through this reference until they call End; a field set after
  // that is no longer printed.
  JsonValue& Object() { return object_; }
  // The human summary goes to `out` only when it is not taken by the JSON object.
  std::ostream& Summary() { return json_ ? err_ : out_; }
  std::ostream& Messages() { return err_; }

  // Reports and records but leaves the status as it is, so the caller still has to return End with
  // a failing one.
  void Error(const std::string& message) {
    err_ << "mkpatch: " << message << "\n";
    errors_.Append(message);
  }
  // Warnings do not affect the exit status: a command that has only warned can still end with
  // EXIT_OK.
  void Warning(const std::string& message) {
    err_ << "mkpatch: warning: " << message << "\n";
    warnings_.Append(message);
  }
  // Ends the command as well as reporting the problem, so handlers return its result directly and
  // must not call End again.
  int Usage(const std::string& problem, const char* command) {
    Error(problem);
    err_ << "Try 'mkpatch help " << command << "'.\n";
    return End(EXIT_TROUBLE);
  }
  // Has to be the last call on a Results: errors and warnings enter the object only here, and a
  // second call with --json would print a second object. Without any errors or warnings the two
  // arrays are still set, empty, so a reader of the JSON finds both fields either way.
  int End(int status) {
    object_.Set("status", status);
    object_.Set("errors", errors_);
    object_.Set("warnings", warnings_);
    if (json_) out_ << object_.Text() << "\n";
    return status;
  }

 private:
  bool json_;
  std::ostream& out_;
  std::ostream& err_;
  JsonValue object_;
  JsonValue errors_;
  JsonValue warnings_;
};

// An empty whole counts as 100.0%, which avoids dividing by zero for a release with no bytes. For
// example, 250 of 1000 gives 25.0% and 1 of 3 gives 33.3%.
std::string Percent(uint64_t part, uint64_t whole) {
  char text[16];
  std::snprintf(
      text, sizeof text, "%.1f%%",
      whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// A number from `low` to `high` in plain decimal digits, or nullopt.
std::optional<long> Number(const std::string& text, long low, long high) {
  // strtol would take leading spaces, a sign or trailing text, so anything but digits is refused
  // first: "-5", " 7" and "7d" give nullopt. Nine digits are at most 999,999,999, which fits a
  // 32-bit long, so the conversion cannot overflow. Leading zeros pass within the nine characters:
  // "007" is 7.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// --key, --passphrase-file, --expires and --game, shared by the commands that sign.
struct KeyOptions {
  std::optional<std::string> key;
  std::optional<std::string> passphraseFile;
  std::optional<int64_t> validSeconds;  // unset: DEFAULT_VALID_SECONDS; 0: never
  std::optional<std::string> game;
};

// Returns the problem as text for Results::Usage, or an empty string when there is none; after a
// problem `options` may be half filled and is not to be used. An option that the command lacks
// cannot have got past ParseCommand, so its field just stays unset, which lets commands with
// different option sets share this.
std::string TakeKeyOptions(const ParsedCommand& parsed, KeyOptions& options) {
  options.key = parsed.Value("--key");
  options.passphraseFile = parsed.Value("--passphrase-file");
  if (const auto expires = parsed.Value("--expires")) {
    const auto days = Number(*expires, 1, MAX_VALID_DAYS);
    // Number gives nullopt for "never" as well, so the word has to be tested before !days or it
    // would be refused as a bad number.
    if (*expires == "never") {
      options.validSeconds = 0;
    } else if (!days) {
      return "--expires needs a number of days from 1 to " + std::to_string(MAX_VALID_DAYS) +
             " or never";
    } else {
      // For example, 90 days become 90 * 86400 = 7,776,000 seconds. As the range starts at 1, this
      // branch cannot produce the 0 that stands for never.
      options.validSeconds = *days * 86400;
    }
  }
  if (const auto game = parsed.Value("--game")) {
    if (!IsGameId(*game)) return "--game needs an ID of 1 to 64 letters, digits, '.', '_' or '-'";
    options.game = *game;
  }
  return "";
}

// How long a new signature holds; warns when it never expires.
int64_t ValidSeconds(const KeyOptions& options, Results& results) {
  // value_or replaces only an unset value, so the 0 of --expires never survives and stays distinct
  // from no --expires at all. Each call with 0 adds a warning, so a command calls this once and
  // keeps the result.
  const int64_t seconds = options.validSeconds.value_or(DEFAULT_VALID_SECONDS);
  if (seconds == 0) {
    results.Warning(
        "--expires never: clients take this signature for ever, so an attacker may keep "
        "serving it after you publish a newer one");
  }
  return seconds;
}

// Returning nullopt means that no passphrase file was named, which leaves `ask` as the other
// source when SigningKey::Load gets an encrypted key.
std::optional<std::string> Passphrase(const KeyOptions& options) {
  if (!options.passphraseFile) return std::nullopt;
  return ReadPassphraseFile(*options.passphraseFile);
}

// Fills `problem` only when it returns nullopt. It neither reports nor throws by itself because
// its callers differ: CheckLists notes the problem and goes on to the next list, while
// ReadPublicKey and SignListsCommand throw it as an MkpatchError.
std::optional<std::string> ReadWhole(const std::string& path, std::string& problem) {
  // Keys and lists are small; a file this large is neither.
  constexpr size_t LIMIT = size_t{64} << 20;
  std::optional<std::string> text = ReadWholeFile(path, LIMIT);
  if (!text) problem = "cannot read " + PrintableName(path) + ": " + std::strerror(errno);
  return text;
}

// The public key in `path`; throws MkpatchError when it is none.
Ed25519PublicKey ReadPublicKey(const std::string& path) {
  std::string problem;
  const std::optional<std::string> text = ReadWhole(path, problem);
  if (!text) throw MkpatchError(problem);
  const std::optional<Ed25519PublicKey> key = ParsePublicKeyText(*text);
  if (!key) {
    // The two key files are easily swapped, so text holding PRIVATE KEY gets an extra hint that
    // names signing.pub as the file to give.
    throw MkpatchError(
        PrintableName(path) + " is not a public key file (one line \"ed25519-public <64 hex " +
        "digits>\"" +
        (text->find("PRIVATE KEY") != std::string::npos ? "; this is a secret key: give its "
                                                          "signing.pub"
                                                        : "") +
        ")");
  }
  return *key;
}

// Zero stands for "never expires" throughout these commands. It becomes a JsonValue without a
// value, so that a reader of the JSON does not take 0 for a moment in 1970.
JsonValue Expiry(int64_t expires) { return expires == 0 ? JsonValue() : JsonValue(expires); }

// The wording for the summaries of the same value that Expiry puts into the JSON, with 0 again
// meaning never.
std::string ExpiryText(int64_t expires) {
  return expires == 0 ? std::string("never expires") : "expires " + UtcText(expires);
}

// Usage is checked in stages: first each option by itself, then the operands, then which options
// may go together. None of these checks opens a file, so a wrong command line is refused before
// any key is read or passphrase asked for. Only after them are the keys opened and BuildHost run.
int Build(const CommandEntry& command, const ParsedCommand& parsed, Results& results,
          bool showProgress, const PassphraseAsker& ask) {
  BuildOptions options;
  KeyOptions keyOptions;
  if (const std::string problem = TakeKeyOptions(parsed, keyOptions); !problem.empty())
    return results.Usage(problem, command.name);
  options.full = parsed.Has("--full");
  // Without the option the field keeps the default that BuildOptions gives it; the same holds for
  // --delta-history and --level below.
  if (const auto jobs = parsed.Value("--jobs")) {
    const auto n = Number(*jobs, 1, 1024);
    if (!n) return results.Usage("--jobs needs a number from 1 to 1024", command.name);
    options.jobs = static_cast<unsigned>(*n);
  }
  if (const auto history = parsed.Value("--delta-history")) {
    // Zero is a valid choice here, unlike for --jobs and --level: it asks for a build without
    // deltas.
    const auto n = Number(*history, 0, MAX_DELTA_HISTORY);
    if (!n) {
      return results.Usage(
          "--delta-history needs a number from 0 to " + std::to_string(MAX_DELTA_HISTORY),
          command.name);
    }
    options.deltaHistory = static_cast<unsigned>(*n);
  }
  if (const auto level = parsed.Value("--level")) {
    const auto n = Number(*level, 1, 9);
    if (!n) return results.Usage("--level needs a number from 1 to 9", command.name);
    options.level = static_cast<int>(*n);
  }
  options.exclude = parsed.Values("--exclude");
  options.allowUnsigned = parsed.Has("--unsigned");
  const bool verbose = parsed.Has("--verbose");
  if (parsed.operands.size() != 2)
    return results.Usage("build needs RELEASE_DIR and HOST_DIR", command.name);
  options.releaseDir = parsed.operands[0];
  options.hostDir = parsed.operands[1];
  if (const auto like = parsed.Value("--like")) options.likeDir = *like;
  // keyOptions.validSeconds is an optional, so this tests whether --expires was given, not whether
  // it is nonzero: --expires never, stored as 0, is refused without --key just like --expires 30.
  // These options only shape a signature and would otherwise be dropped silently in an unsigned
  // build.
  if (!keyOptions.key && (keyOptions.validSeconds || keyOptions.passphraseFile || keyOptions.game ||
                          !options.likeDir.empty())) {
    return results.Usage("--expires, --game, --like and --passphrase-file go with --key",
                         command.name);
  }
  if (keyOptions.key && !keyOptions.game)
    return results.Usage("--key needs --game ID: the game the signature is for", command.name);
  // A mirror takes over the expiry of the first host, so a second expiry from the command line
  // would contradict it. Here too --expires never counts as given.
  if (!options.likeDir.empty() && keyOptions.validSeconds) {
    return results.Usage("--like takes the expiry of FIRST_HOST_DIR: no --expires with it",
                         command.name);
  }
  if (keyOptions.key && options.allowUnsigned)
    return results.Usage("--unsigned and --key contradict each other", command.name);
  if (!keyOptions.key && parsed.Has("--pub"))
    return results.Usage("--pub goes with --key: it names the keys the clients trust",
                         command.name);
  if (keyOptions.key) {
    options.game = *keyOptions.game;
    // Skipped with --like, since the expiry then comes from the first host; calling ValidSeconds
    // anyway could print a warning about an expiry that is not used.
    if (options.likeDir.empty()) options.validSeconds = ValidSeconds(keyOptions, results);
  }

  JsonValue& object = results.Object();
  // Set only after the usage checks, so the JSON object of a usage error does not carry these two
  // fields.
  object.Set("release", options.releaseDir);
  object.Set("host", options.hostDir);
  std::optional<TerminalProgress> progress;
  if (showProgress) {
    progress.emplace(results.Messages());
    // The callback holds `progress` by reference, so it may be called only while this function
    // runs; BuildHost calls it through `options`, which is local here as well.
    options.progress = [&](const BuildProgress& p) { progress->Show(p); };
  }
  // Shared by both catch blocks, so that a failed build tells the operator the state of the host
  // folder and not just the error.
  const auto nothingChanged = [&] {
    results.Messages() << "mkpatch: nothing was changed in " << PrintableName(options.hostDir)
                       << "\n";
  };
  try {
    // The public keys are read before the secret one, so an unusable --pub file ends the command
    // before a passphrase is asked for.
    for (const auto& pub : parsed.Values("--pub")) options.namedKeys.push_back(ReadPublicKey(pub));
    // The key is opened first: a wrong one should not cost a whole build.
    std::optional<SigningKey> key;
    if (keyOptions.key) key.emplace(SigningKey::Load(*keyOptions.key, Passphrase(keyOptions), ask));
    // BuildOptions gets a plain pointer to the local `key`, which must stay alive until BuildHost
    // returns; null means an unsigned build.
    options.key = key ? &*key : nullptr;
    const BuildReport report = BuildHost(options);
    // The progress line and the warnings share `err`, so the line is finished before anything else
    // is written there. Both catch blocks do the same, because a throwing BuildHost skips this
    // call.
    if (progress) progress->Finish();
    for (const auto& warning : report.warnings) results.Warning(warning);
    std::ostream& summary = results.Summary();
    if (verbose) {
      // With --json these lines go to `err` along with the rest of the summary. The JSON below
      // lists the files left out whether or not --verbose was given.
      for (const auto& file : report.leftOut)
        summary << "mkpatch: left out " << PrintableName(file.path) << " (" << file.reason << ")\n";
    }
    summary << "mkpatch: " << PrintableName(options.hostDir) << ": " << report.files << " files, "
            << report.bytes << " bytes in " << report.downloadBytes << " bytes of downloads ("
            << Percent(report.downloadBytes, report.bytes) << "); " << report.reused << " kept, "
            << report.compressed << " compressed, " << report.stored << " stored; " << report.deltas
            << " deltas in " << report.deltaBytes << " bytes; " << report.leftOut.size()
            << " left out" << (report.leftOut.empty() || verbose ? "" : " (--verbose lists them)")
            << "\n";
    // The subtraction is on size_t, so std::min keeps it from wrapping round: a longest name of 59
    // bytes leaves 259 - 59 = 200, and one of 300 leaves 0 rather than a huge number.
    summary << "mkpatch: the longest name has " << report.longestName
            << " bytes: a base URL of at most "
            << (MAX_URL_BYTES - std::min(MAX_URL_BYTES, report.longestName))
            << " bytes leaves the client room for it\n";
    if (key) {
      summary << "mkpatch: Update.lst signed with key " << report.keyId << " for the game "
              << options.game << ", serial " << report.serial << ", " << ExpiryText(report.expires)
              << "\n";
    } else {
      summary << "mkpatch: Update.lst is not signed (no --key): clients built with trusted "
                 "keys refuse it\n";
    }
    object.Set("files", report.files);
    object.Set("bytes", report.bytes);
    object.Set("downloadBytes", report.downloadBytes);
    object.Set("kept", report.reused);
    object.Set("compressed", report.compressed);
    object.Set("stored", report.stored);
    object.Set("deltas", report.deltas);
    object.Set("deltaBytes", report.deltaBytes);
    object.Set("packs", report.packs);
    object.Set("packBytes", report.packBytes);
    object.Set("longestName", report.longestName);
    JsonValue leftOut = JsonValue::MakeArray();
    for (const auto& file : report.leftOut) {
      JsonValue entry = JsonValue::MakeObject();
      entry.Set("path", file.path);
      entry.Set("reason", file.reason);
      leftOut.Append(std::move(entry));
    }
    object.Set("leftOut", std::move(leftOut));
    // A finished build has refused nothing, but the empty array keeps the field present, so a
    // script can read "refused" after success and refusal alike.
    object.Set("refused", JsonValue::MakeArray());
    if (key) {
      JsonValue signature = JsonValue::MakeObject();
      signature.Set("key", report.keyId);
      signature.Set("game", options.game);
      signature.Set("serial", report.serial);
      signature.Set("expires", Expiry(report.expires));
      object.Set("signature", std::move(signature));
    } else {
      object.Set("signature", JsonValue());
    }
    return results.End(EXIT_OK);
  } catch (const ReleaseRefused& refused) {
    // A refusal is about the content of the release, so it ends with EXIT_FINDINGS, while other
    // failures end with EXIT_TROUBLE. Each refused file is reported twice over: as an error
    // message and as a path and reason under "refused".
    if (progress) progress->Finish();
    JsonValue list = JsonValue::MakeArray();
    for (const auto& refusal : refused.Refusals()) {
      results.Error(refusal.Text());
      JsonValue entry = JsonValue::MakeObject();
      entry.Set("path", refusal.path);
      entry.Set("reason", refusal.why);
      list.Append(std::move(entry));
    }
    object.Set("refused", std::move(list));
    nothingChanged();
    return results.End(EXIT_FINDINGS);
  } catch (const MkpatchError& error) {
    if (progress) progress->Finish();
    results.Error(error.what());
    nothingChanged();
    return results.End(EXIT_TROUBLE);
  }
}

// Checks both lists and, given a public key, their signatures, and collects everything found
// before choosing the status. A finding does not stop the run, so the operator sees all of them at
// once.
int CheckLists(const CommandEntry& command, const ParsedCommand& parsed, Results& results,
               std::ostream& out) {
  if (parsed.operands.size() != 1) return results.Usage("check-lists needs DIR", command.name);
  const std::string& dir = parsed.operands[0];
  JsonValue& object = results.Object();
  object.Set("dir", dir);
  // An empty string can stand for "not given", because ParseCommand refuses an option with an
  // empty value.
  const std::string game = parsed.Value("--game").value_or("");
  if (!game.empty() && !IsGameId(game)) {
    return results.Usage("--game needs an ID of 1 to 64 letters, digits, '.', '_' or '-'",
                         command.name);
  }
  if (!game.empty() && !parsed.Has("--pub"))
    return results.Usage("--game goes with --pub", command.name);
  std::optional<Ed25519PublicKey> publicKey;
  // The key is read before the lists, so a bad key file ends the command before any finding is
  // printed.
  if (const auto pubFile = parsed.Value("--pub")) {
    try {
      publicKey = ReadPublicKey(*pubFile);
    } catch (const MkpatchError& error) {
      results.Error(error.what());
      return results.End(EXIT_TROUBLE);
    }
  }
  bool readAll = true;
  size_t found = 0;
  JsonValue findings = JsonValue::MakeArray();
  // Every finding goes through here, so that the text, the JSON array and the count behind the
  // exit status agree. A line of 0 means that the finding concerns no single line: the text then
  // reads "patchlist.txt: ..." instead of "patchlist.txt:12: ...", and the JSON entry has no line
  // value.
  const auto print = [&](const ListFinding& finding) {
    if (!results.Json()) {
      out << finding.file;
      if (finding.line > 0) out << ":" << finding.line;
      out << ": " << finding.message << "\n";
    }
    JsonValue entry = JsonValue::MakeObject();
    entry.Set("file", finding.file);
    entry.Set("line",
              finding.line > 0 ? JsonValue(static_cast<uint64_t>(finding.line)) : JsonValue());
    entry.Set("message", finding.message);
    findings.Append(std::move(entry));
    ++found;
  };
  // Pairs each file name with the function that checks its content. SignListsCommand has the same
  // table, and the two have to match for its advice to run check-lists to hold.
  const std::pair<const char*, std::vector<ListFinding> (*)(std::string_view)> lists[] = {
      {"patchlist.txt", CheckPatchList}, {"serverlist.txt", CheckServerList}};
  for (const auto& [file, check] : lists) {
    std::string problem;
    const std::optional<std::string> body = ReadWhole(dir + "/" + file, problem);
    if (!body) {
      results.Error(problem);
      // A missing list does not stop the loop, so the other one is still checked; the flag makes
      // the command end with EXIT_TROUBLE afterwards.
      readAll = false;
      continue;
    }
    for (const auto& finding : check(*body)) print(finding);
  }
  if (publicKey) {
    std::vector<ListSignatureState> states;
    // One call gives two results: the findings, which count towards the exit status like those of
    // the lists, and a state for the JSON, filled in through `states`.
    for (const auto& finding : CheckListSignatures(dir, *publicKey, time(nullptr), &states, game))
      print(finding);
    JsonValue signatures = JsonValue::MakeArray();
    for (const auto& state : states) {
      JsonValue entry = JsonValue::MakeObject();
      entry.Set("list", state.list);
      entry.Set("accepted", state.accepted);
      // Without a key ID there is no signature to speak for the serial, so both fields stay
      // without a value rather than showing an empty string and a number.
      entry.Set("key", state.keyId.empty() ? JsonValue() : JsonValue(state.keyId));
      entry.Set("serial", state.keyId.empty() ? JsonValue() : JsonValue(state.serial));
      entry.Set("expires", Expiry(state.expires));
      signatures.Append(std::move(entry));
    }
    object.Set("signatures", std::move(signatures));
  } else {
    // No value here says that signatures were not checked, which an empty array would not make
    // clear.
    object.Set("signatures", JsonValue());
  }
  object.Set("findings", std::move(findings));
  // Trouble outranks findings: when one list could not be read, the result is incomplete, so the
  // status is EXIT_TROUBLE even if the other list had problems.
  if (!readAll) return results.End(EXIT_TROUBLE);
  return results.End(found == 0 ? EXIT_OK : EXIT_FINDINGS);
}

int Keygen(const CommandEntry& command, const ParsedCommand& parsed, Results& results,
           std::ostream& out) {
  if (parsed.operands.size() != 1) return results.Usage("keygen needs DIR", command.name);
  const std::optional<std::string> passphraseFile = parsed.Value("--passphrase-file");
  try {
    // The passphrase file is read before any key is made, so if that throws, GenerateKeyPair is
    // not reached and no key pair is left behind without the encryption asked for.
    const std::optional<std::string> passphrase =
        passphraseFile ? std::optional<std::string>(ReadPassphraseFile(*passphraseFile))
                       : std::nullopt;
    const KeyPairFiles files = GenerateKeyPair(parsed.operands[0], passphrase);
    out << "mkpatch: key " << files.keyId << "\n"
        << "mkpatch: secret key " << PrintableName(files.secretPath)
        << (passphraseFile ? " (encrypted)" : "")
        << ": keep it offline and backed up; whoever holds it can publish to every player\n"
        << "mkpatch: public key " << PrintableName(files.publicPath)
        << ": build the client with -DPATCH_TRUSTED_KEYS=<this file>\n";
    return results.End(EXIT_OK);
  } catch (const MkpatchError& error) {
    results.Error(error.what());
    return results.End(EXIT_TROUBLE);
  }
}

int SignListsCommand(const CommandEntry& command, const ParsedCommand& parsed, Results& results,
                     std::ostream& out, const PassphraseAsker& ask) {
  KeyOptions keyOptions;
  if (const std::string problem = TakeKeyOptions(parsed, keyOptions); !problem.empty())
    return results.Usage(problem, command.name);
  if (parsed.operands.size() != 1) return results.Usage("sign-lists needs DIR", command.name);
  if (!keyOptions.key) return results.Usage("sign-lists needs --key SECRET", command.name);
  if (!keyOptions.game) {
    return results.Usage("sign-lists needs --game ID: the game the lists are for", command.name);
  }
  const std::string& dir = parsed.operands[0];
  try {
    // A signed list that clients misread is worse than an unsigned one: it is trusted.
    std::vector<ListFinding> findings;
    const std::pair<const char*, std::vector<ListFinding> (*)(std::string_view)> lists[] = {
        {"patchlist.txt", CheckPatchList}, {"serverlist.txt", CheckServerList}};
    for (const auto& [file, check] : lists) {
      std::string problem;
      const std::optional<std::string> body = ReadWhole(dir + "/" + file, problem);
      // Unlike in CheckLists, the first list that cannot be read ends the command, since the two
      // are signed together.
      if (!body) throw MkpatchError(problem);
      for (auto& finding : check(*body)) findings.push_back(std::move(finding));
    }
    const bool force = parsed.Has("--force");
    // The same findings become warnings with --force and errors without it; in both cases all of
    // them are shown before the decision below.
    for (const auto& finding : findings) {
      std::string text = finding.file;
      if (finding.line > 0) text.append(":").append(std::to_string(finding.line));
      text.append(": ").append(finding.message);
      if (force) {
        results.Warning(text);
      } else {
        results.Error(text);
      }
    }
    if (!findings.empty() && !force) {
      results.Error("nothing was signed: mend the lists (mkpatch check-lists " +
                    PrintableName(dir) +
                    " says the same), or give --force to sign them as they are");
      return results.End(EXIT_FINDINGS);
    }
    // The key is opened only after the lists have passed, so nobody types a passphrase for lists
    // that will not be signed.
    const SigningKey key = SigningKey::Load(*keyOptions.key, Passphrase(keyOptions), ask);
    // Read once and used both for signing and for the expiry printed below; a second reading of
    // the clock could make the two differ by a second.
    const int64_t now = time(nullptr);
    const int64_t validSeconds = ValidSeconds(keyOptions, results);
    for (const auto& signature : SignLists(dir, key, *keyOptions.game, now, validSeconds)) {
      // SignLists gets a duration, so the end is worked out here for display. A duration of 0 has
      // to stay 0, as now + 0 would read as a signature that expires at once.
      out << "mkpatch: " << PrintableName(signature.file) << ": key " << KeyId(key.PublicKey())
          << " for the game " << *keyOptions.game << ", serial " << signature.serial << ", "
          << ExpiryText(validSeconds == 0 ? 0 : now + validSeconds) << "\n";
    }
    return results.End(EXIT_OK);
  } catch (const MkpatchError& error) {
    results.Error(error.what());
    return results.End(EXIT_TROUBLE);
  }
}

// resign HOST_DIR (the manifest) or resign-lists DIR (both lists).
int ResignCommand(const CommandEntry& command, const ParsedCommand& parsed, Results& results,
                  std::ostream& out, const PassphraseAsker& ask) {
  // Both commands arrive here and differ only in the wording of usage errors and in the renewing
  // call. The comparison is on std::string because command.name is a C string, where == would
  // compare addresses.
  const bool lists = std::string(command.name) == "resign-lists";
  KeyOptions keyOptions;
  if (const std::string problem = TakeKeyOptions(parsed, keyOptions); !problem.empty())
    return results.Usage(problem, command.name);
  if (parsed.operands.size() != 1) {
    return results.Usage(std::string(command.name) + (lists ? " needs DIR" : " needs HOST_DIR"),
                         command.name);
  }
  // Only --key is demanded: --game is optional for both commands and is passed on as given, set or
  // unset.
  if (!keyOptions.key)
    return results.Usage(std::string(command.name) + " needs --key SECRET", command.name);
  const std::string& dir = parsed.operands[0];
  try {
    const SigningKey key = SigningKey::Load(*keyOptions.key, Passphrase(keyOptions), ask);
    const int64_t now = time(nullptr);
    const int64_t validSeconds = ValidSeconds(keyOptions, results);
    // RenewStatement gives a single result, wrapped in a vector so that one loop prints the
    // manifest and the lists alike. The game, serial and expiry printed are those the renewal
    // returned, not the command line's.
    const std::vector<Renewed> renewed =
        lists ? RenewLists(dir, key, keyOptions.game, now, validSeconds)
              : std::vector<Renewed>{
                    RenewStatement(dir + "/Update.lst", key, keyOptions.game, now, validSeconds)};
    for (const Renewed& statement : renewed) {
      out << "mkpatch: " << PrintableName(dir + "/" + statement.file) << ": key "
          << KeyId(key.PublicKey()) << " for the game " << statement.game << ", serial "
          << statement.serial << " (kept), " << ExpiryText(statement.expires) << "\n";
    }
    return results.End(EXIT_OK);
  } catch (const MkpatchError& error) {
    results.Error(error.what());
    return results.End(EXIT_TROUBLE);
  }
}

// Without the option the answer is 7 days; nullopt means a bad value, so callers must not take it
// for "not given". Zero is allowed.
std::optional<int> KeepDays(const ParsedCommand& parsed) {
  const auto days = parsed.Value("--keep-days");
  if (!days) return 7;
  const auto n = Number(*days, 0, MAX_VALID_DAYS);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

int PublishCommand(const CommandEntry& command, const ParsedCommand& parsed, Results& results,
                   std::ostream& out) {
  const bool publish = std::string(command.name) == "publish";
  // The count comes from the command table, 2 for publish and 1 for gc. This check is what makes
  // the operand indexes below valid, so the table entry and the code here have to agree.
  if (parsed.operands.size() != command.operandCount) {
    return results.Usage(
        std::string(command.name) + (publish ? " needs HOST_DIR DEST" : " needs DEST"),
        command.name);
  }
  const std::optional<int> keepDays = KeepDays(parsed);
  if (!keepDays)
    return results.Usage("--keep-days needs a number of days from 0 to 3650", command.name);
  // One reading of the clock serves the whole run, so every age is measured from the same moment.
  const int64_t now = time(nullptr);
  try {
    if (publish) {
      PublishOptions options;
      options.hostDir = parsed.operands[0];
      options.dest = parsed.operands[1];
      options.rsync = parsed.Has("--rsync");
      options.keepDays = *keepDays;
      options.now = now;
      const PublishReport report = PublishHost(options);
      for (const auto& warning : report.warnings) results.Warning(warning);
      results.Object().Set("copied", static_cast<uint64_t>(report.copied));
      results.Object().Set("present", static_cast<uint64_t>(report.present));
      results.Object().Set("removed", static_cast<uint64_t>(report.removed));
      results.Summary() << "mkpatch: published " << PrintableName(options.hostDir) << " to "
                        << PrintableName(options.dest) << ": " << report.copied
                        << " file(s) copied, " << report.present << " object(s) already there, "
                        << report.removed << " old object(s) removed\n";
    } else {
      // gc does on its own the removal that publish also reports, with the same rule for the days
      // to keep.
      const CollectReport report = CollectObjects(parsed.operands[0], *keepDays, now);
      results.Object().Set("kept", static_cast<uint64_t>(report.kept));
      results.Object().Set("removed", static_cast<uint64_t>(report.removed));
      results.Summary() << "mkpatch: " << PrintableName(parsed.operands[0]) << ": " << report.kept
                        << " object(s) kept, " << report.removed << " removed\n";
    }
    (void)out;
    return results.End(EXIT_OK);
  } catch (const MkpatchError& error) {
    results.Error(error.what());
    return results.End(EXIT_TROUBLE);
  }
}

int CheckHostCommand(const CommandEntry& command, const ParsedCommand& parsed, Results& results,
                     std::ostream& out) {
  if (parsed.operands.size() != 1) return results.Usage("check-host needs DIR", command.name);
  HostCheckOptions options;
  options.dir = parsed.operands[0];
  // Empty means "not given" for both the game and the URL, as ParseCommand lets no empty value
  // through.
  options.game = parsed.Value("--game").value_or("");
  options.url = parsed.Value("--url").value_or("");
  options.now = time(nullptr);
  if (!options.game.empty() && !IsGameId(options.game)) {
    return results.Usage("--game needs an ID of 1 to 64 letters, digits, '.', '_' or '-'",
                         command.name);
  }
  if (!options.game.empty() && !parsed.Has("--pub"))
    return results.Usage("--game goes with --pub", command.name);
  JsonValue& object = results.Object();
  object.Set("dir", options.dir);
  try {
    // Read inside the try block, so a bad key file is reported as an error with EXIT_TROUBLE
    // before any file of the host is read.
    if (const auto pubFile = parsed.Value("--pub")) options.key = ReadPublicKey(*pubFile);
    const HostCheckReport report = CheckHost(options);
    JsonValue findings = JsonValue::MakeArray();
    for (const auto& finding : report.findings) {
      out << PrintableName(finding.file) << ": " << finding.problem << "\n";
      JsonValue item = JsonValue::MakeObject();
      item.Set("file", finding.file);
      item.Set("problem", finding.problem);
      findings.Append(std::move(item));
    }
    object.Set("entries", static_cast<uint64_t>(report.entries));
    object.Set("files", static_cast<uint64_t>(report.files));
    object.Set("findings", std::move(findings));
    results.Summary() << "mkpatch: " << PrintableName(options.dir) << ": " << report.entries
                      << " entries, " << report.files << " file(s) read, " << report.findings.size()
                      << " finding(s)\n";
    return results.End(report.findings.empty() ? EXIT_OK : EXIT_FINDINGS);
  } catch (const MkpatchError& error) {
    results.Error(error.what());
    return results.End(EXIT_TROUBLE);
  }
}

// Looks for --json ahead of the real parsing, because Results has to exist before ParseCommand can
// report a problem through it; that way a usage error also comes out as JSON. Commands whose table
// entry lacks the option get false, and ParseCommand then refuses it as unknown.
bool WantsJson(const CommandEntry& command, const std::vector<std::string>& args) {
  bool takesJson = false;
  for (const auto& option : command.options)
    takesJson = takesJson || option.name == std::string("--json");
  if (!takesJson) return false;
  // Starts at 1 because args[0] is the command name, and stops at "--" because whatever follows is
  // an operand: "check-lists -- --json" names a folder.
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--json") return true;
  }
  return false;
}

}  // namespace

// The cases before FindCommand need no table entry and return without a Results. After that the
// order is: create Results, parse, answer help, then dispatch. Exceptions that a handler does not
// catch end in the handler at the bottom, so the caller gets a status rather than a
// std::exception.
int RunMkpatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool showProgress, const PassphraseAsker& ask) {
  try {
    if (args.empty()) {
      err << "mkpatch: no command given\n" << OverviewHelp();
      return EXIT_TROUBLE;
    }
    if (args[0] == "--help" || args[0] == "-h") {
      out << OverviewHelp();
      return EXIT_OK;
    }
    if (args[0] == "--version") {
      out << "mkpatch " << PATCH_VERSION << "\n";
      return EXIT_OK;
    }
    const CommandEntry* command = FindCommand(args[0]);
    if (!command) {
      err << "mkpatch: unknown command " << PrintableName(args[0]) << "\n"
          << "Try 'mkpatch --help'.\n";
      return EXIT_TROUBLE;
    }
    Results results(command->name, WantsJson(*command, args), out, err);
    ParsedCommand parsed;
    if (const std::string problem = ParseCommand(*command, args, parsed); !problem.empty())
      return results.Usage(problem, command->name);
    const std::string name = command->name;
    // Handled before parsed.help, so "mkpatch help --help" prints the overview. The operand list
    // is known not to be empty once the first test is passed, which makes operands[0] below valid.
    if (name == "help") {
      if (parsed.operands.empty()) {
        out << OverviewHelp();
        return EXIT_OK;
      }
      const CommandEntry* about = FindCommand(parsed.operands[0]);
      if (!about || parsed.operands.size() > 1) {
        err << "mkpatch: no command " << PrintableName(parsed.operands[0]) << "\n"
            << OverviewHelp();
        return EXIT_TROUBLE;
      }
      out << CommandHelp(*about);
      return EXIT_OK;
    }
    // Comes before the handlers, so "mkpatch build --help" works without operands or a key.
    if (parsed.help) {
      out << CommandHelp(*command);
      return EXIT_OK;
    }
    if (name == "build") return Build(*command, parsed, results, showProgress, ask);
    if (name == "check-lists") return CheckLists(*command, parsed, results, out);
    if (name == "keygen") return Keygen(*command, parsed, results, out);
    if (name == "sign-lists") return SignListsCommand(*command, parsed, results, out, ask);
    if (name == "check-host") return CheckHostCommand(*command, parsed, results, out);
    if (name == "publish" || name == "gc") return PublishCommand(*command, parsed, results, out);
    if (name == "resign" || name == "resign-lists")
      return ResignCommand(*command, parsed, results, out, ask);
    // Reached by a command that is in the table but has no branch above, so a new table entry
    // needs a line here as well.
    err << "mkpatch: " << name << " is not built in this mkpatch\n";
    return EXIT_TROUBLE;
  } catch (const std::exception& e) {
    err << "mkpatch: " << e.what() << "\n";
    return EXIT_TROUBLE;
  }
}
