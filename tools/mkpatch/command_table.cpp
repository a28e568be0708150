/*
 * Holds the command line's description as data and does the two jobs that depend on it: printing
 * help and parsing arguments. Each command entry carries its texts, its options and an operand
 * count, and both CommandHelp and ParseCommand read the same option entries, so help and parser
 * agree on which options exist. ParseCommand fills a ParsedCommand, which the command handlers
 * then query through Value and Values. It checks option names and whether a value is present;
 * ranges, operand counts and forbidden combinations are left to the handlers.
 */
#include "tools/mkpatch/command_table.h"

#include <algorithm>

namespace {

// Column at which option descriptions start. It has to be more than 8, the width of "  --help",
// because CommandHelp subtracts that from it.
constexpr size_t HELP_COLUMN = 24;
constexpr size_t HELP_WIDTH = 80;

// The fields are the option's name, the placeholder for its value, the words that follow "needs"
// in an error message, and the help text. COMMANDS uses this entry and the shared ones below it,
// so they have to stay above it: objects in one file are initialized from top to bottom.
const OptionEntry KEY{"--key", "SECRET", "a secret key file",
                      "sign with this secret key (signing.key of mkpatch keygen)"};
const OptionEntry PASSPHRASE_FILE{
    "--passphrase-file", "FILE", "a file",
    "the secret key is encrypted with the passphrase on the first line of FILE\n"
    "(readable by its owner only); without it an encrypted key's passphrase is\n"
    "asked for on the terminal"};
const OptionEntry EXPIRES{"--expires", "DAYS", "a number of days",
                          "the signature expires DAYS days after signing (default 90; never:\n"
                          "it never expires, and an attacker may serve it for ever)"};
const OptionEntry GAME{"--game", "ID", "an ID",
                       "the game the signature is for (the client's PATCH_GAME_ID): 1 to 64\n"
                       "of A-Z a-z 0-9 . _ -"};
// A null placeholder marks an option without a value; ParseCommand then refuses "--json=x" and
// leaves the next argument alone. WantsJson also searches a command's options for this name.
const OptionEntry JSON{"--json", nullptr, nullptr,
                       "print the result as one JSON object on standard output"};

// The order here is the order in the overview help. The ranges and defaults named in these texts
// are only words: the handlers in command_line.cpp enforce them, so both places change together.
// The trailing `true` on an option lets it be repeated. The number that ends an entry is its
// operand count, which PublishCommand reads, while the other handlers compare with counts of their
// own.
const std::vector<CommandEntry> COMMANDS = {
    {"build",
     "RELEASE_DIR HOST_DIR",
     "build or update an update server's folder from a release folder",
     "Builds an update server's files from a release folder: HOST_DIR/Update.lst and,\n"
     "for every file under RELEASE_DIR, HOST_DIR/<name>.mz (raw deflate, or the file\n"
     "itself when deflate does not make it smaller). Names go into the manifest in GBK;\n"
     "each entry carries h=<SHA-256 of the file>. A file whose size and last-write time\n"
     "are those of the previous build keeps its download. HOST_DIR changes in one step\n"
     "at the end, or not at all; it belongs to mkpatch and must hold nothing else.\n"
     "Folders above HOST_DIR that are missing are made. Version-control folders (.git,\n"
     ".svn, .hg) and desktop litter (.DS_Store, Thumbs.db, desktop.ini) are left out.",
     {{"--jobs", "N", "a number from 1 to 1024", "compress on N threads (default: one per core)"},
      {"--level", "N", "a number from 1 to 9",
       "deflate level from 1 (fastest) to 9 (smallest, the default); downloads kept\n"
       "from the previous build keep the level they were made with"},
      {"--full", nullptr, nullptr, "compress every file again"},
      {"--delta-history", "N", "a number from 0 to 8",
       "publish zstd deltas of every changed file from the N last versions the host\n"
       "served (default 2, at most 8; 0: no deltas), each as\n"
       "HOST_DIR/<name>.<16 hex digits of the old version's SHA-256>.zd, when it is\n"
       "smaller than half the file's download; the older versions are kept beside\n"
       "the host in .<HOST_DIR name>.delta-history, out of the web server's reach"},
      {"--exclude", "PATTERN", "a pattern",
       "leave out what PATTERN matches: a glob on the release-relative path (* and ?\n"
       "within a name, ** across folders, [abc]); without \"/\" it matches a name at any\n"
       "depth, with \"/\" the path from the top; a closing \"/\" matches folders only",
       true},
      {"--verbose", nullptr, nullptr, "list every file left out, and why"},
      KEY,
      PASSPHRASE_FILE,
      EXPIRES,
      GAME,
      {"--like", "FIRST_HOST_DIR", "a host folder",
       "a mirror: sign with the serial and expiry of FIRST_HOST_DIR, a host of the\n"
       "same release built before with the same key and game"},
      {"--pub", "PUBLIC", "a public key file",
       "a public key that the players' clients trust (signing.pub); warns when the\n"
       "build or the host's previous build is signed by a key that is not named\n"
       "(the signing key's own public half is always named)",
       true},
      {"--unsigned", nullptr, nullptr,
       "build without --key over a signed host (its signature is dropped; clients\n"
       "built with trusted keys then refuse the host); without it that is refused"},
      JSON},
     2},
    {"keygen",
     "DIR",
     "make a signing key pair",
     "Makes a signing key pair in DIR (made with the folders above it, owner only, when\n"
     "missing): signing.key, the secret key (readable by you only; keep it offline) and\n"
     "signing.pub, the public key that clients are built with (-DPATCH_TRUSTED_KEYS).\n"
     "Never replaces a key.",
     {{"--passphrase-file", "FILE", "a file",
       "encrypt the secret key with the passphrase on the first line of FILE\n"
       "(readable by its owner only)"}},
     1},
    {"sign-lists",
     "DIR",
     "sign patchlist.txt and serverlist.txt",
     "Signs DIR/patchlist.txt and DIR/serverlist.txt into patchlist.txt.sig2 and\n"
     "serverlist.txt.sig2 (and .sig for older clients), each replaced in one step, both\n"
     "with one serial. Sign again after every change of a list, and before the\n"
     "signatures expire. Lists in which check-lists finds something are not signed.",
     {KEY,
      PASSPHRASE_FILE,
      EXPIRES,
      GAME,
      {"--force", nullptr, nullptr,
       "sign lists in which check-lists finds something all the same"}},
     1},
    {"check-lists",
     "DIR",
     "check the two lists as the client reads them",
     "Reads DIR/patchlist.txt and DIR/serverlist.txt as the client does and reports,\n"
     "line by line, what the client would misread. With --pub, also checks the lists'\n"
     "signatures against that public key, as a client built with it would.",
     {{"--pub", "PUBLIC", "a public key file",
       "check the signatures against this public key (signing.pub)"},
      {"--game", "ID", "an ID", "with --pub: the signatures must name this game"},
      JSON},
     1},
    {"resign",
     "HOST_DIR",
     "renew the expiry of a signed host",
     "Renews the expiry of HOST_DIR's signed manifest in place, in seconds: the same\n"
     "manifest, game and serial, so a renewed host and a mirror not yet renewed are\n"
     "both taken. Refuses a manifest changed after signing or signed by another key.",
     {KEY,
      PASSPHRASE_FILE,
      EXPIRES,
      {"--game", "ID", "an ID", "the game of a host signed before games were named"}},
     1},
    {"resign-lists",
     "DIR",
     "renew the expiry of the signed lists",
     "Renews the expiry of the signatures of DIR/patchlist.txt and DIR/serverlist.txt\n"
     "in place: each keeps its serial (raised to the higher of the two, which clients\n"
     "keep one of) and game.",
     {KEY,
      PASSPHRASE_FILE,
      EXPIRES,
      {"--game", "ID", "an ID", "the game of lists signed before games were named"}},
     1},
    {"publish",
     "HOST_DIR DEST",
     "copy a built host to where a web server serves it",
     "Copies the host that mkpatch build made in HOST_DIR to DEST, a folder or an rsync\n"
     "destination (host:path), in two steps: first every object, delta and download,\n"
     "then the signatures and Update.lst, each replaced in one step, so that no client\n"
     "reads a manifest naming an object that is not there yet. Objects (objects/) never\n"
     "change and are copied once. The objects that earlier published manifests name are\n"
     "kept for --keep-days after they were replaced, then removed (see gc);\n"
     "DEST/.mkpatch-published records when each manifest was published.",
     {{"--keep-days", "N", "a number of days from 0 to 3650",
       "keep the objects of replaced manifests for N days (default 7)"},
      {"--rsync", nullptr, nullptr, "copy through rsync also to a folder"},
      JSON},
     2},
    {"gc",
     "DEST",
     "remove objects that no recent manifest names",
     "Removes from the published folder DEST the objects that neither its Update.lst\n"
     "nor a manifest replaced less than --keep-days ago names.",
     {{"--keep-days", "N", "a number of days from 0 to 3650",
       "keep the objects of manifests replaced in the last N days (default 7)"},
      JSON},
     1},
    {"check-host",
     "DIR",
     "check a built or published host as a client reads it",
     "Reads DIR/Update.lst as a client does and every file it names: each download\n"
     "under its name and as an object (its size, its SHA-256, and the file it inflates\n"
     "to against the manifest's size and h=), and each delta (its size, and the\n"
     "build's record of deltas where DIR has one). With --pub, also the manifest's\n"
     "signatures; with --url, the same again over HTTP from the web server, asked for\n"
     "by the names a client asks for, so that a server that refuses some names is\n"
     "found before the players find it.",
     {{"--pub", "PUBLIC", "a public key file",
       "check the signatures against this public key (signing.pub)"},
      {"--game", "ID", "an ID", "with --pub: the signature must name this game"},
      {"--url", "URL", "a URL",
       "the folder URL that serves the host (as in patchlist.txt), checked too"},
      JSON},
     1},
    {"help",
     "[COMMAND]",
     "say what a command does and takes",
     "Says what COMMAND does and takes.",
     {},
     0},
};

// `text` as words, wrapped to HELP_WIDTH with every line after the first indented to `column`.
void AppendWrapped(std::string& out, const std::string& text, size_t column) {
  // The caller has already written up to `column` on the current line, so counting starts there
  // and not at 0.
  size_t used = column;
  bool first = true;
  for (size_t start = 0; start < text.size();) {
    // Line breaks in `text` count as plain spaces, so the breaks in the table's strings do not
    // show in the output. For the last word find_first_of gives npos, which std::min turns into
    // the end of the text.
    const size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    // Two separators in a row give an empty word, which is skipped so that it adds no extra space.
    if (word.empty()) continue;
    // The 1 is the space before the word: with 74 columns used, a word of 5 ends at 80 and stays,
    // while one of 6 would reach 81 and wraps. Testing `first` stops a word that is too long for
    // any line from leaving an empty line before it; such a word is written whole and runs over.
    if (!first && used + 1 + word.size() > HELP_WIDTH) {
      out += '\n';
      out.append(column, ' ');
      used = column;
      first = true;
    }
    if (!first) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
    first = false;
  }
  out += '\n';
}

// Gives, for example, "mkpatch build [OPTIONS] RELEASE_DIR HOST_DIR", or "mkpatch help [COMMAND]"
// for a command without options.
std::string Synopsis(const CommandEntry& command) {
  std::string text = std::string("mkpatch ") + command.name;
  if (!command.options.empty()) text += " [OPTIONS]";
  if (*command.operands != '\0') text += std::string(" ") + command.operands;
  return text;
}

}  // namespace

const std::vector<CommandEntry>& CommandTable() { return COMMANDS; }

// Takes the exact name only: neither a prefix nor other letter case matches. The pointer leads
// into the constant table, so it stays valid while the program runs and is not to be freed. An
// unknown name gives null, which callers must test.
const CommandEntry* FindCommand(std::string_view name) {
  for (const auto& command : COMMANDS) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string OverviewHelp() {
  std::string out = "usage: mkpatch COMMAND [OPTIONS] ARGUMENTS\n       mkpatch --version\n\n";
  for (const auto& command : COMMANDS) {
    std::string head = std::string("  ") + command.name;
    // Pads to column 16: "  build" has 7 characters and gets 9 spaces, "  resign-lists" has 14 and
    // gets 2. The size test keeps the unsigned subtraction from wrapping round, and a longer name
    // still gets one space before its summary.
    head.append(head.size() < 16 ? 16 - head.size() : 1, ' ');
    out += head + command.summary + "\n";
  }
  out +=
      "\n'mkpatch help COMMAND' or 'mkpatch COMMAND --help' says what a command takes;\n"
      "'man mkpatch' says more.\n\n"
      "Exit status: 0 done (check-lists, check-host: nothing found); 1 files refused\n"
      "(check-lists, check-host: findings; sign-lists: lists not signed because of\n"
      "findings); 2 wrong usage, a key that cannot be used, or a folder or file that\n"
      "cannot be used.\n";
  return out;
}

std::string CommandHelp(const CommandEntry& command) {
  std::string out = "usage: " + Synopsis(command) + "\n\n";
  AppendWrapped(out, command.help, 0);
  if (!command.options.empty()) out += "\nOptions:\n";
  for (const auto& option : command.options) {
    std::string head = std::string("  ") + option.name;
    if (option.argument) head += std::string(" ") + option.argument;
    // At least two spaces must separate an option from its text. "  --expires DAYS" has 16
    // characters, so 8 spaces follow on the same line; "  --passphrase-file FILE" has 24, so its
    // description starts on the next line at the same column.
    if (head.size() + 2 > HELP_COLUMN) {
      out += head;
      out += '\n';
      out.append(HELP_COLUMN, ' ');
    } else {
      out += head + std::string(HELP_COLUMN - head.size(), ' ');
    }
    std::string help = option.help;
    if (option.repeatable) help += " (may be given more than once)";
    AppendWrapped(out, help, HELP_COLUMN);
  }
  // Written by hand because --help is in no option table: ParseCommand accepts it for every
  // command.
  out += "  --help";
  out.append(HELP_COLUMN - 8, ' ');
  out += "this help\n";
  return out;
}

// When several values are stored, the last one counts. An option without a value, once given,
// yields an empty string and not nullopt.
std::optional<std::string> ParsedCommand::Value(const std::string& option) const {
  const auto found = options.find(option);
  if (found == options.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

// Keeps the order of the command line. An option that was not given yields an empty vector, so
// callers can loop over the result without a test.
std::vector<std::string> ParsedCommand::Values(const std::string& option) const {
  const auto found = options.find(option);
  return found == options.end() ? std::vector<std::string>() : found->second;
}

// Returns the first problem as text, or an empty string. After a problem `parsed` holds only what
// came before it, so callers must not use it. Options and operands may be mixed freely, and the
// number of operands is not checked here.
std::string ParseCommand(const CommandEntry& command, const std::vector<std::string>& args,
                         ParsedCommand& parsed) {
  bool optionsEnded = false;
  // args[0] is the command name, which RunMkpatch has already looked up.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or an empty argument is shorter than two characters and counts as an operand.
    // After "--" everything does, which is how a folder whose name starts with a dash can be
    // given.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on, so an unknown option after --help is still an error.
      parsed.help = true;
      continue;
    }
    // Splits at the first "=" only, so a value may contain more of them: "--exclude=a=b" gives the
    // value "a=b". Without one, find returns npos and substr takes the whole argument.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionEntry* entry = nullptr;
    for (const auto& option : command.options) {
      if (name == option.name) entry = &option;
    }
    if (!entry) return "unknown option " + name + " of " + command.name;
    if (!entry->argument) {
      if (equals != std::string::npos) return name + " takes no value";
      // The single empty string only marks the option as present; assign rather than push_back
      // keeps it at one however often the option is given.
      parsed.options[name].assign(1, "");
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like, even with a leading dash;
      // advancing i keeps the loop from reading it again.
      value = args[++i];
    }
    // Catches "--level=", an empty next argument and an option at the very end alike, giving for
    // example "--level needs a number from 1 to 9".
    if (value.empty()) return name + " needs " + entry->needs;
    auto& values = parsed.options[name];
    // Giving such an option twice is no error: the later value replaces the earlier one.
    // Repeatable options, such as --exclude, collect their values in order.
    if (!entry->repeatable) values.clear();
    values.push_back(value);
  }
  return "";
}
