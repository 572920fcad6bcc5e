// emblem set, rm and test: custom icons of files and folders.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/emblem/CommandSupport.h"

namespace glyphmint::emblem {

namespace {

// PATH, the naming and the operands are checked and the picture is loaded before anything is
// stored, so a failure up to that point leaves PATH as it was. The command's minimum of one
// operand is what makes operands[0] valid here.
int RunSet(const Invocation& in) {
  const std::string& path = in.operands[0];
  if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");

  FolderIconFileNaming naming = FolderIconFileNaming::automatic;
  // The naming is checked even when PATH is a file, where it then goes unused. An empty value, as
  // from "--names=", matches none of the three words and is a usage error; "auto" just keeps the
  // initial value.
  if (in.has("--names")) {
    const std::string names = in.value("--names");
    if (names == "mapped")
      naming = FolderIconFileNaming::mapped;
    else if (names == "native")
      naming = FolderIconFileNaming::native;
    else if (names != "auto")
      return UsageError(*in.command, "--names takes mapped, native or auto, not '" + names + "'");
  }
  const bool folder = IsFolder(path);
  // Without a picture, a file that is an image becomes its own icon.
  const std::string picture = in.operands.size() > 1 ? in.operands[1] : path;
  // For a folder the fallback above would offer the folder itself as the picture, so a missing
  // picture is refused here.
  if (folder && in.operands.size() < 2)
    return UsageError(*in.command, "a folder needs a picture for its icon");

  Progress(in, "Loading " + Named(picture) + "...");
  int status = kSuccess;
  std::unique_ptr<Emblemset> set =
      ReadPictureInput(picture, /*icnsAsIs=*/true, /*withHighResolution=*/false, &status);
  // ReadPictureInput has already reported the reason; another Fail here would print a second
  // message.
  if (!set) return status;

  Progress(in, "Setting the custom icon of '" + path + "'...");
  const bool compat = in.has("--compat");
  // Only the folder call takes the naming, because it concerns the icon file kept inside a folder.
  const bool done = folder ? set->setAsCustomIconForDirectory(path, compat, naming)
                           : set->setAsCustomIconForFile(path, compat);
  if (!done) return FailBecause(kCannotCreate, "Custom icon of '" + path + "' could not be set");
  return kSuccess;
}

int RunRemove(const Invocation& in) {
  const std::string& path = in.operands[0];
  if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");
  const bool done = IsFolder(path) ? Emblemset::removeCustomIconFromDirectory(path)
                                   : Emblemset::removeCustomIconFromFile(path);
  if (!done)
    return FailBecause(kCannotCreate, "Custom icon of '" + path + "' could not be removed");
  Progress(in, "Removed the custom icon of '" + path + "'");
  return kSuccess;
}

// A path without an icon is an answer, not an error: it gives kNo (1) and no failure message,
// while a missing path gives kNoInput (66) with one. As RunEach returns the largest failing
// status, one missing path among several without icons makes the run end with 66.
int TestOne(const Invocation& in, const std::string& path) {
  if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");
  const bool has = Emblemset::hasCustomIcon(path);
  Progress(in, "'" + path + "' " + (has ? "has a custom icon" : "has no custom icon"));
  return has ? kSuccess : kNo;
}

// Builds the whole list of paths before testing any. The names read for "-" take its place among
// the operands, and a line that is itself "-" is kept as a path.
int RunTest(const Invocation& in) {
  std::vector<std::string> paths;
  for (const std::string& operand : in.operands) {
    if (operand != "-") {
      paths.push_back(operand);
      continue;
    }
    // The names of the items, one a line, as find(1) gives them.
    std::vector<std::uint8_t> bytes;
    // The limit is 16 * 2^20 = 16777216 bytes. Input over it, or unreadable, ends the command
    // before any path is tested.
    if (const int read = ReadStandardInput(std::size_t(16) << 20, &bytes); read != kSuccess)
      return read;
    std::string line;
    for (std::uint8_t c : bytes) {
      // Only the newline separates names; spaces and carriage returns stay part of them. Empty
      // lines are dropped, so "a\n\nb" gives "a" and "b".
      if (c != '\n') {
        line += char(c);
      } else if (!line.empty()) {
        paths.push_back(line);
        line.clear();
      }
    }
    // Keeps a last name that has no newline after it.
    if (!line.empty()) paths.push_back(line);
  }
  return RunEach(in, paths, [&](const std::string& path) -> int { return TestOne(in, path); });
}

}  // namespace

// A const object at namespace scope is local to its file unless declared extern, and the command
// table in Emblem.cpp needs its address. The '=' ending "--names=" tells Parse that the option
// takes a value.
extern const Command kSetCommand{
    "set",
    "[--compat] [--names mapped|native|auto] PATH [IMAGE|ICNS|-]",
    "give a file or folder a custom icon",
    "Gives PATH a custom icon that a Mac shows, from an image (built as glyphmint builds\n"
    "it) or an icns file; - reads either from standard input. Without a picture, a file\n"
    "that is an image becomes its own icon.\n"
    "\n"
    "  --compat          also store the classic icon resources for older readers\n"
    "  --names NAMING    the folder icon file's name: mapped (Icon + U+F00D, for FAT,\n"
    "                    exFAT, NTFS and Samba's default encoding), native (Icon\\r), or\n"
    "                    auto (from the folder's file system or the local Samba share\n"
    "                    that serves it; the default)\n",
    {"--compat", "--names="},
    RunSet,
    1,
    2};

extern const Command kRemoveCommand{
    "rm",
    "PATH",
    "remove the custom icon of a file or folder",
    "Takes the custom icon of PATH away; the rest of its sidecar stays.\n",
    {},
    RunRemove,
    1,
    1};

// SIZE_MAX leaves the number of paths unbounded.
extern const Command kTestCommand{
    "test",
    "PATH... | -",
    "tell whether files or folders have custom icons",
    "Exits 0 when every PATH has a custom icon that a Mac shows, 1 when one has not\n"
    "(with -v, a line for each). - reads the paths from standard input, one a line.\n",
    {},
    RunTest,
    1,
    SIZE_MAX};

}  // namespace glyphmint::emblem
