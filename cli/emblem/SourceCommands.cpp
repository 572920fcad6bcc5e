// emblem get and system: the icon an item shows, and the system's own icons.
#include <cstdio>
#include <string>

#include "cli/emblem/CommandSupport.h"
#include "platform/iconservices/IconServices.h"

namespace glyphmint::emblem {

namespace {

// The item's own name with ".icns": "photos/cat.jpg" gives "cat.jpg.icns".
std::string DefaultOutputFor(const std::string& path) {
  // Trailing slashes go first, or "photos/trip/" would leave nothing after its last slash; it
  // gives "trip.icns". The size test keeps a lone "/" from being emptied here.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // "/" arrives here empty, since the cut after its slash leaves nothing. "." and ".." would give
  // "..icns" and "...icns", names that begin with a dot and so are hidden on Unix. All become
  // "icon.icns".
  if (name.empty() || name == "." || name == ".." || name == "/") name = "icon";
  return name + ".icns";
}

// Reads the first operand unchecked, so the caller must pass at least one.
int RunGet(const Invocation& in) {
  const std::string& path = in.operands[0];
  if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");
  const std::string output = in.operands.size() > 1 ? in.operands[1] : DefaultOutputFor(path);
  // Asked before the icon is looked up, so a refusal costs no lookup and its status becomes the
  // command's own.
  if (const int may = MayWrite(in, output); may != kSuccess) return may;
  Progress(in, "Reading the icon of '" + path + "'...");
  std::unique_ptr<Emblemset> set = Emblemset::emblemsetWithIconOfFile(path);
  if (!set) return FailBecause(kUnavailable, "No icon of '" + path + "' could be found");
  Progress(in, "Writing '" + output + "'...");
  return WriteIconSet(*set, output);
}

// The two forms differ in operand count, none with --list and exactly two without, so each branch
// checks its own.
int RunSystem(const Invocation& in) {
  if (in.has("--list")) {
    if (!in.operands.empty()) return UsageError(*in.command, "--list takes no arguments");
    for (const SystemIconType& known : KnownSystemIconTypes())
      std::printf("%s  %s\n", fourCCString(known.type).c_str(), known.themeName);
    // Output to stdout may sit in a buffer, so a full disk may first show at the flush, which then
    // decides the exit status.
    return std::fflush(stdout) == 0 ? kSuccess : kIoError;
  }
  if (in.operands.size() != 2) return UsageError(*in.command, "needs TYPE and OUT.icns");
  const std::string& type = in.operands[0];
  // size() counts bytes: "fldr" passes, while "café" in UTF-8 has five and is refused before
  // fourCC sees it.
  if (type.size() != 4)
    return UsageError(*in.command, "TYPE is four characters, not '" + type + "'");
  if (const int may = MayWrite(in, in.operands[1]); may != kSuccess) return may;
  std::unique_ptr<Emblemset> set = Emblemset::emblemsetWithSystemIcon(fourCC(type));
  if (!set)
    return Fail(kUnavailable, "System icon '" + type + "' is not known or not in the icon theme");
  return WriteIconSet(*set, in.operands[1]);
}

}  // namespace

// A namespace-scope const is private to its source file by default; extern lets other files refer
// to it.
extern const Command kGetCommand{
    "get",
    "[-f] PATH [OUT.icns|-]",
    "write the icon that a file or folder shows",
    "Writes the icon that PATH shows: its custom icon (as a Mac or the Linux desktop\n"
    "shows it), else its type's icon from the icon theme. Without OUT.icns the name is\n"
    "the item's own with \".icns\", in the current folder; - writes to standard output.\n"
    "\n"
    "  -f, --force  replace a file that is there already (without it, get refuses)\n",
    {"--force"},
    RunGet,
    1,
    2};

// The lower bound is 0 so that --list can come alone; RunSystem turns away a missing TYPE or
// OUT.icns itself.
extern const Command kSystemCommand{
    "system",
    "[-f] TYPE OUT.icns | --list",
    "write one of the system's icons",
    "Writes the system icon of the four-character TYPE (fldr, trsh, APPL, caut, ...) as\n"
    "the icon theme draws it; OUT.icns may be - for standard output.\n"
    "\n"
    "  --list       the known types, each with the theme icon it is looked up as\n"
    "  -f, --force  replace a file that is there already\n",
    {"--list", "--force"},
    RunSystem,
    0,
    2};

}  // namespace glyphmint::emblem
