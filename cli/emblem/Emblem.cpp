/*
 * Turns the command line into one call of a subcommand and returns its exit status. RunEmblem
 * takes the options before the command name, finds the command in the table that Commands gives,
 * and answers help requests before anything is validated. Parse then sorts the remaining words
 * into an Invocation, rewriting options to one long "--name=value" form so that subcommands need
 * to look for only one spelling. Quiet mode is set and the recorded error cleared before the
 * command's run function is called, since its failure messages depend on both.
 */
#include "cli/emblem/Emblem.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/emblem/CommandSupport.h"
#include "platform/core/LastError.h"

namespace glyphmint::emblem {

// These objects are defined in the subcommands' own files. A new command needs a declaration here
// and an entry in Commands, without which neither the help nor FindCommand knows it.
extern const Command kSetCommand;
extern const Command kRemoveCommand;
extern const Command kTestCommand;
extern const Command kMakeCommand;
extern const Command kInfoCommand;
extern const Command kGetCommand;
extern const Command kSystemCommand;
extern const Command kExtractCommand;
extern const Command kCopyCommand;
extern const Command kPasteCommand;
extern const Command kCheckCommand;
extern const Command kShowCommand;
extern const Command kElementCommand;

// The table is built on the first call and lives until the program ends. It holds addresses only,
// so it does not depend on the order in which the files' globals are initialised.
const std::vector<const Command*>& Commands() {
  static const std::vector<const Command*> commands = {
      &kSetCommand,     &kRemoveCommand,  &kTestCommand,  &kGetCommand,   &kSystemCommand,
      &kMakeCommand,    &kExtractCommand, &kInfoCommand,  &kCheckCommand, &kShowCommand,
      &kElementCommand, &kCopyCommand,    &kPasteCommand,
  };
  return commands;
}

namespace {

constexpr const char* kVersionLine = "emblem 0.1\n";

void PrintHelp() {
  std::printf(
      "Usage: emblem [-q|-v] COMMAND [OPTIONS] [ARGUMENTS]\n"
      "Mac icons on Linux: custom icons of files and folders, icns files, system icons\n"
      "and the clipboard.\n\n"
      "Commands:\n");
  for (const Command* c : Commands()) std::printf("  %-8s %s\n", c->name, c->summary);
  std::printf(
      "\n"
      "  -v, --verbose  a line for each step on standard error\n"
      "  -q, --quiet    nothing on standard error, not even why a command failed\n"
      "  --help         this help; `emblem COMMAND --help` for one command\n"
      "  --version      the version\n"
      "\n"
      "Exit status: 0 done, 1 no (test), 64 usage, 65 bad data, 66 no input,\n"
      "69 unavailable, 73 output not written, 74 I/O error; with several files,\n"
      "the largest of those that failed.\n");
}

// The full stop after the summary is added here and help text brings its own final newline, so
// summaries are written without a stop and help texts with a newline.
void PrintCommandHelp(const Command& c) {
  std::printf("Usage: emblem %s %s\n%s.\n\n%s", c.name, c.synopsis, c.summary, c.help);
}

// The match is exact and case-sensitive, with no abbreviations; null means there is no such
// command.
const Command* FindCommand(std::string_view name) {
  for (const Command* c : Commands())
    if (name == c->name) return c;
  return nullptr;
}

// Splits the words after the command into options and operands: options
// first or anywhere, "--" ends them, "-" alone is an operand.
int Parse(const Command& command, int argc, const char* const* argv, int first, Invocation& in) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i] ? argv[i] : "";
    // A word shorter than two characters covers both "-" and an empty argument, which become
    // operands. Once "--" has been seen everything does, even a second "--".
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      in.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-v" || word == "--verbose") {
      in.verbose = true;
      continue;
    }
    if (word == "-q" || word == "--quiet") {
      in.quiet = true;
      continue;
    }
    // The short forms of the options that several commands share.
    std::string name = word.substr(0, word.find('='));
    if (name == "-f") name = "--force";
    if (name == "-o") name = "--output";
    const std::size_t equals = word.find('=');
    // The '=' stays in the rest, so "--output=" counts as a given but empty value, and judging it
    // is left to the command.
    const std::string rest = equals == std::string::npos ? "" : word.substr(equals);
    bool known = false, takesValue = false;
    for (const std::string& option : command.options) {
      if (option == name) known = true;
      // The trailing '=' in a command's option list is matched here: "--names=mapped" has the name
      // "--names", which fits the entry "--names=" and marks it as taking a value.
      if (option == name + "=") known = takesValue = true;
    }
    if (!known) return UsageError(command, "unknown option '" + word + "'");
    if (takesValue && rest.empty()) {
      if (i + 1 >= argc || !argv[i + 1]) return UsageError(command, name + " needs a value");
      // The next word is taken as the value whatever it looks like, so "-o -" gives "--output=-".
      // Advancing i keeps it from being read again as an operand.
      in.flags.push_back(name + "=" + argv[++i]);
    } else if (!takesValue && !rest.empty()) {
      return UsageError(command, name + " takes no value");
    } else {
      in.flags.push_back(name + rest);
    }
  }
  // Operands are counted only after every word is sorted, because they may stand on either side of
  // options.
  if (in.operands.size() < command.minOperands) return UsageError(command, "too few arguments");
  if (in.operands.size() > command.maxOperands) return UsageError(command, "too many arguments");
  return kSuccess;
}

}  // namespace

int RunEmblem(int argc, const char* const* argv) {
  int at = 1;
  bool verbose = false, quiet = false;
  // Stops at the first word that is not a general option. A misspelt option here is therefore
  // taken for the command name and reported as an unknown command.
  for (; at < argc && argv[at]; ++at) {
    const std::string_view word = argv[at];
    if (word == "-v" || word == "--verbose") {
      verbose = true;
    } else if (word == "-q" || word == "--quiet") {
      quiet = true;
    } else if (word == "--help" || word == "-h") {
      PrintHelp();
      // Standard output is buffered, so flushing here lets a failed write show in the exit status
      // instead of passing unnoticed at exit.
      return std::fflush(stdout) == 0 ? kSuccess : kIoError;
    } else if (word == "--version") {
      std::fputs(kVersionLine, stdout);
      return std::fflush(stdout) == 0 ? kSuccess : kIoError;
    } else {
      break;
    }
  }
  if (at >= argc || !argv[at]) {
    PrintHelp();
    return kUsage;
  }
  const Command* command = FindCommand(argv[at]);
  if (!command) {
    std::fprintf(stderr, "emblem: unknown command '%s' (emblem --help lists them)\n", argv[at]);
    return kUsage;
  }
  // Help is looked for before Parse, which would reject "emblem set --help" for having too few
  // operands. The search ends at "--", so a file really named "--help" can still be given after
  // it.
  for (int i = at + 1; i < argc && argv[i]; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    if (word == "--help" || word == "-h") {
      PrintCommandHelp(*command);
      return std::fflush(stdout) == 0 ? kSuccess : kIoError;
    }
  }
  Invocation in;
  in.command = command;
  // Parse only ever turns these two on, so -v and -q work before or after the command name.
  in.verbose = verbose;
  in.quiet = quiet;
  if (const int status = Parse(*command, argc, argv, at + 1, in); status != kSuccess) return status;
  // Has to follow Parse, since -q may have been among the words it read.
  SetQuiet(in.quiet);
  // Without this, a failure message could quote a cause recorded before the command began.
  ClearLastError();
  return command->run(in);
}

}  // namespace glyphmint::emblem
