// emblem set, rm and test: custom icons of files and folders.
#include "cli/emblem/CommandSupport.h"

namespace glyphmint::emblem {

namespace {

int RunSet(const Invocation& in) {
  const std::string& path = in.operands[0];
  if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");

  FolderIconFileNaming naming = FolderIconFileNaming::automatic;
  // An absent option keeps automatic, while --names= with nothing after it yields an empty value
  // and ends as a usage error. Files go through the same check, though only the folder call
  // receives the naming.
  if (in.has("--names")) {
    const std::string names = in.value("--names");
    if (names == "mapped")
      naming = FolderIconFileNaming::mapped;
    else if (names == "native")
      naming = FolderIconFileNaming::native;
    else if (names != "auto")
      return UsageError(*in.command, "--names takes mapped, native or auto, not '" + names + "'");
  }
  // Follows links, so a link to a folder is handled as a folder.
  const bool folder = IsFolder(path);
  // Without a picture, a file that is an image becomes its own icon.
  const std::string picture = in.operands.size() > 1 ? in.operands[1] : path;
  // Without this test a folder would be taken as its own picture and fail as unreadable data
  // instead of as a usage error.
  if (folder && in.operands.size() < 2)
    return UsageError(*in.command, "a folder needs a picture for its icon");
  if (!Exists(picture)) return Fail(kNoInput, "'" + picture + "' does not exist");

  Progress(in, "Loading '" + picture + "'...");
  // The picture is loaded completely before any icon is set, so an unreadable one ends the command
  // with the path's present icon untouched.
  std::unique_ptr<Emblemset> set = IconSetFromPicture(picture);
  if (!set) return Fail(kDataError, "Image '" + picture + "' is not in a supported format");

  Progress(in, "Setting the custom icon of '" + path + "'...");
  const bool compat = in.has("--compat");
  const bool done = folder ? set->setAsCustomIconForDirectory(path, compat, naming)
                           : set->setAsCustomIconForFile(path, compat);
  if (!done) return Fail(kCannotCreate, "Custom icon of '" + path + "' could not be set");
  return kOk;
}

int RunRemove(const Invocation& in) {
  const std::string& path = in.operands[0];
  if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");
  // IsFolder is false for a link whose target is gone, so such a path takes the file route.
  const bool done = IsFolder(path) ? Emblemset::removeCustomIconFromDirectory(path)
                                   : Emblemset::removeCustomIconFromFile(path);
  if (!done) return Fail(kCannotCreate, "Custom icon of '" + path + "' could not be removed");
  Progress(in, "Removed the custom icon of '" + path + "'");
  return kOk;
}

int RunTest(const Invocation& in) {
  const std::string& path = in.operands[0];
  if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");
  // Having no icon is an answer and not an error: the status is kNo without a failure message, and
  // the wording appears only with -v, so a script can go by the exit status alone.
  const bool has = Emblemset::hasCustomIcon(path);
  Progress(in, "'" + path + "' " + (has ? "has a custom icon" : "has no custom icon"));
  return has ? kOk : kNo;
}

}  // namespace

// The operand limits at the end, 1 and 2, are what let RunSet index operands[0] unchecked and
// treat the picture as optional. The trailing = in "--names=" tells Parse that this option takes a
// value.
extern const Command kSetCommand{
    "set",
    "[--compat] [--names mapped|native|auto] PATH [IMAGE|ICNS]",
    "give a file or folder a custom icon",
    "Gives PATH a custom icon that a Mac shows, from an image (built as glyphmint builds\n"
    "it) or an icns file. Without a picture, a file that is an image becomes its own icon.\n"
    "\n"
    "  --compat          also store the classic icon resources for older readers\n"
    "  --names NAMING    the folder icon file's name: mapped (Icon + U+F00D, for FAT,\n"
    "                    exFAT, NTFS and Samba's default encoding), native (Icon\\r), or\n"
    "                    auto (from the folder's file system; the default)\n",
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

extern const Command kTestCommand{
    "test",
    "PATH",
    "tell whether a file or folder has a custom icon",
    "Exits 0 when PATH has a custom icon that a Mac shows, 1 when not.\n",
    {},
    RunTest,
    1,
    1};

}  // namespace glyphmint::emblem
