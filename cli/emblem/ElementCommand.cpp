// emblem element: one element of an icns file set from a picture or taken
// out, the rest of the file as it was.
#include <string>

#include "cli/emblem/CommandSupport.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/imaging/GraphicsContext.h"

namespace glyphmint::emblem {

namespace {

// The types that can be drawn from a picture: the full set's and the
// high-resolution ones, largest first.
std::string SettableTypes() {
  // Built from the same two sources that IsSettable consults, so a usage message names what the
  // check accepts; a change to one belongs in the other too.
  std::string list;
  for (const ElementTypeInfo& info : ElementTypes()) {
    if (!info.inFullSet) continue;
    list.append(fourCCString(info.type));
    list.push_back(' ');
  }
  for (OSType type : Emblemset::highResolutionElementTypes()) {
    list.append(fourCCString(type));
    list.push_back(' ');
  }
  // Each name was added with a space after it, so the last space is taken off.
  if (!list.empty()) list.pop_back();
  return list;
}

// A type absent from the table is refused before the high-resolution list is looked at. RunElement
// relies on this when it reads the pixel size through the table entry without a null check.
bool IsSettable(OSType type) {
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  if (!info) return false;
  if (info->inFullSet) return true;
  for (OSType high : Emblemset::highResolutionElementTypes())
    if (high == type) return true;
  return false;
}

// Works on a set held in memory: reads it, changes one element, then writes it all. Each failure
// returns before the write, so the icns file keeps its old content unless the change succeeded.
int RunElement(const Invocation& in) {
  const std::string& action = in.operands[0];
  const bool setting = action == "set";
  if (!setting && action != "rm") return UsageError(*in.command, "set or rm, not '" + action + "'");
  // The action counts as an operand: set has four (set, ICNS, TYPE, PICTURE) and rm three. The
  // command's own range of 3 to 4 lets "rm" with four or "set" with three through, so the exact
  // count is checked here.
  if (in.operands.size() != (setting ? 4u : 3u))
    return UsageError(*in.command,
                      setting ? "set needs ICNS, TYPE and PICTURE" : "rm needs ICNS and TYPE");
  const std::string& path = in.operands[1];
  const std::string& typeName = in.operands[2];
  // The length is counted in bytes and checked before fourCC packs the name into a type code.
  if (typeName.size() != 4)
    return UsageError(*in.command, "TYPE is four characters, not '" + typeName + "'");
  const OSType type = fourCC(typeName);
  // Only set is limited to drawable types; rm goes on with any four characters and fails later if
  // the file has no such element.
  if (setting && !IsSettable(type))
    return UsageError(
        *in.command,
        "'" + typeName + "' cannot be drawn from a picture; these can: " + SettableTypes());
  // Without -o the result goes back to where the icns data came from: the same file, or standard
  // output when it was read from "-". An explicit empty name, as in "--output=", is refused just
  // below.
  const std::string output = in.has("--output") ? in.value("--output") : path;
  if (output.empty()) return UsageError(*in.command, "-o needs a name");
  if (path == "-" && output == "-" && setting && in.operands[3] == "-")
    return UsageError(*in.command, "standard input can be the icns file or the picture");

  int status = kSuccess;
  std::unique_ptr<Emblemset> set = ReadIcnsInput(path, &status);
  if (!set) return status;
  // Writing back to the input needs no permission. Another existing file may be replaced without
  // --force only if it begins like icns data, and this is settled before the picture is decoded.
  if (output != path)
    if (const int may = MayWrite(in, output, LooksLikeIcns); may != kSuccess) return may;

  if (setting) {
    const std::string& picture = in.operands[3];
    // Decoded reduced no further than the element needs.
    DecodeLimits limits;
    // The lookup cannot give null here, since IsSettable accepted the type above.
    limits.neededSide = std::uint32_t(FindElementTypeInfo(type)->pixelSize);
    std::unique_ptr<Image> image = ReadImageInput(picture, limits, &status);
    if (!image) return status;
    Progress(in, "Setting " + Named(typeName) + " from " + Named(picture) + "...");
    if (!set->setEmblemsetElementFromImage(type, *image, NSImageInterpolationHigh))
      return Fail(kDataError,
                  "Element '" + typeName + "' could not be made from " + Named(picture));
  } else if (!set->removeEmblemsetElement(type)) {
    return Fail(kDataError, "File " + Named(path) + " holds no element '" + typeName + "'");
  }
  Progress(in, "Writing '" + output + "'...");
  return WriteIconSet(*set, output == "-" && path == "-" ? "-" : output);
}

}  // namespace

// MayWrite looks for "--force" in the flags itself, so RunElement passes the invocation on and
// never tests that option.
extern const Command kElementCommand{
    "element",
    "set ICNS TYPE PICTURE | rm ICNS TYPE  [-o OUT.icns] [-f]",
    "set or remove one element of an icns file",
    "set draws PICTURE (an image; - for standard input) fitted and centred at the pixel\n"
    "size of element TYPE and stores it in ICNS in the encoding of that type, in place\n"
    "of an element of that type or added; rm takes the element TYPE out. The other\n"
    "elements stay as they were, and a table of contents is kept true. TYPE is one of\n"
    "the full set's (ic09 ic08 it32 t8mk il32 icl8 l8mk ICN# is32 ics8 s8mk ics#) or the\n"
    "high-resolution ones (ic10 ic14 ic13 ic12 ic11) for set, any type for rm. ICNS is\n"
    "replaced, only once the new data is whole, unless -o names another file.\n"
    "\n"
    "  -o OUT.icns  write the result there instead (- for standard output)\n"
    "  -f, --force  replace a file at OUT.icns that is not icns data\n",
    {"--force", "--output="},
    RunElement,
    3,
    4};

}  // namespace glyphmint::emblem
