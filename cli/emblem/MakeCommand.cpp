// emblem make: an icns file from an image or an .iconset folder.
#include "cli/emblem/CommandSupport.h"

namespace glyphmint::emblem {

namespace {

// Needs both operands present. The input is tested before any loading, and the output is not
// touched until a set has been built, so an unreadable input leaves an existing output file as it
// was.
int RunMake(const Invocation& in) {
  const std::string& input = in.operands[0];
  const std::string& output = in.operands[1];
  if (!Exists(input)) return Fail(kNoInput, "'" + input + "' does not exist");
  const bool retina = in.has("--retina");

  Progress(in, "Loading '" + input + "'...");
  std::unique_ptr<Emblemset> set;
  // The kind of input picks the builder: a folder is read as an iconset, anything else as an
  // image. Each branch returns on a null set, so the set can be dereferenced below.
  if (IsFolder(input)) {
    set = Emblemset::emblemsetWithIconsetFolder(input, retina);
    if (!set) return Fail(kDataError, "Folder '" + input + "' is not a readable .iconset");
  } else {
    set = BuildFromImage(input, retina);
    if (!set) return Fail(kDataError, "Image '" + input + "' is not in a supported format");
  }
  Progress(in, "Writing '" + output + "'...");
  // The exit status is whatever the writing step returns.
  return WriteIconSet(*set, output);
}

}  // namespace

// Without extern this const object could not be referred to from other source files.
extern const Command kMakeCommand{
    "make",
    "[--retina] INPUT OUT.icns",
    "make an icns file from an image or an .iconset folder",
    "Makes OUT.icns as glyphmint makes it: 512, 256, 128, 32 and 16 pixels in every\n"
    "classic kind. INPUT is an image, or an .iconset folder (icon_16x16.png,\n"
    "icon_16x16@2x.png, ... icon_512x512@2x.png) whose files give the elements of their\n"
    "sizes; the other sizes are made from its largest picture. OUT.icns may be - for\n"
    "standard output.\n"
    "\n"
    "  --retina   also the high-resolution elements of current macOS (ic10 1024, ic11 32,\n"
    "             ic12 64, ic13 256, ic14 512, each drawn from the source at its own\n"
    "             size) and a table of contents\n",
    {"--retina"},
    RunMake,
    2,
    2};

}  // namespace glyphmint::emblem
