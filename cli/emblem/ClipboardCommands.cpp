// emblem copy and paste: icon sets through the clipboard.
#include "cli/emblem/CommandSupport.h"

namespace glyphmint::emblem {

namespace {

// Reads and validates the input before the clipboard is touched, so a bad file leaves its present
// contents alone.
int RunCopy(const Invocation& in) {
  const std::string& path = in.operands[0];
  int status = kSuccess;
  std::unique_ptr<Emblemset> set = ReadIcnsInput(path, &status);
  // ReadIcnsInput has already reported the failure; only its status is passed on.
  if (!set) return status;
  if (!set->putOnScrap()) return FailBecause(kUnavailable, "The clipboard could not be reached");
  Progress(in, "Put '" + path + "' on the clipboard");
  return kSuccess;
}

// Asks about the output first, so an existing file without -f is refused before the clipboard is
// read.
int RunPaste(const Invocation& in) {
  if (const int may = MayWrite(in, in.operands[0]); may != kSuccess) return may;
  // Tells a clipboard without an icon set from one whose data is bad: the first gives 69, the
  // second 65 below.
  if (!Emblemset::canInitWithScrap()) return Fail(kUnavailable, "The clipboard holds no icon set");
  std::unique_ptr<Emblemset> set = Emblemset::emblemsetWithScrap();
  // The clipboard is outside input: what it holds is written only when it
  // is an icon set.
  if (!set || set->emblemsetData().size() == 0)
    return Fail(kUnavailable, "The clipboard holds no icon set");
  if (!IsIcnsData(*set)) return Fail(kDataError, "The clipboard's icon set is not icns data");
  // WriteIconSet handles - as standard output and reports its own failures, so its status is
  // returned as it is.
  return WriteIconSet(*set, in.operands[0]);
}

}  // namespace

extern const Command kCopyCommand{
    "copy",
    "ICNS|-",
    "put an icns file on the clipboard",
    "Puts the icns data of ICNS (or of standard input, for -) on the clipboard as its one flavour "
    "(image/x-icns on the\n"
    "desktop's clipboard; without a display, a private per-user store).\n",
    {},
    RunCopy,
    1,
    1};

extern const Command kPasteCommand{
    "paste",
    "[-f] OUT.icns|-",
    "write the clipboard's icon set to a file",
    "Writes the icon set on the clipboard to OUT.icns, or to standard output for -.\n"
    "Exits 69 when the clipboard holds none.\n"
    "\n"
    "  -f, --force  replace a file that is there already\n",
    {"--force"},
    RunPaste,
    1,
    1};

}  // namespace glyphmint::emblem
