// emblem make: icns files from images or .iconset folders, one for each
// input, named after it unless told otherwise.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "cli/emblem/CommandSupport.h"

namespace glyphmint::emblem {

namespace {

// A file that make may replace without -f: icns data, as it writes.
bool HoldsIcnsData(const std::string& path) { return LooksLikeIcns(path); }

// Everything up to the write: the checks and the set, made from `input`.
PreparedJob PrepareOne(const Invocation& in, const std::string& input, const std::string& output) {
  const bool retina = in.has("--retina");
  if (input != "-" && !Exists(input)) return {Fail(kNoInput, "'" + input + "' does not exist"), {}};
  struct stat from {
  }, to{};
  if (input != "-" && output != "-" && ::stat(input.c_str(), &from) == 0 &&
      ::stat(output.c_str(), &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
    return {Fail(kCannotCreate, "'" + output + "' is the input itself; -o names another file"), {}};
  if (const int may = MayWrite(in, output, HoldsIcnsData); may != kSuccess) return {may, {}};

  Progress(in, "Loading " + Named(input) + "...");
  std::shared_ptr<Emblemset> set;
  if (input != "-" && IsFolder(input)) {
    set = Emblemset::emblemsetWithIconsetFolder(input, retina);
    if (!set)
      return {FailBecause(kDataError, "Folder '" + input + "' is not a readable .iconset"), {}};
  } else {
    int status = kSuccess;
    set = ReadPictureInput(input, /*icnsAsIs=*/false, retina, &status);
    if (!set) return {status, {}};
  }
  return {kSuccess, [&in, set, output] {
            Progress(in, "Writing '" + output + "'...");
            return WriteIconSet(*set, output);
          }};
}

int MakeOne(const Invocation& in, const std::string& input, const std::string& output) {
  PreparedJob job = PrepareOne(in, input, output);
  return job.status == kSuccess ? job.finish() : job.status;
}

int RunMake(const Invocation& in) {
  const std::vector<std::string>& operands = in.operands;
  const bool named = in.has("--output");
  const std::string output = in.value("--output");
  // The form that names its output second: INPUT OUT.icns (or -).
  if (!named && operands.size() == 2 && (EndsWithIcns(operands[1]) || operands[1] == "-"))
    return MakeOne(in, operands[0], operands[1]);

  if (named && output.empty()) return UsageError(*in.command, "-o needs a name");
  if (operands.size() > 1)
    for (const std::string& input : operands)
      if (input == "-") return UsageError(*in.command, "- can only be the one input");
  // Several inputs go into the folder -o names (made when missing); one
  // input's -o is its file, or a folder (one that is there, or a name that
  // ends in '/').
  const bool intoFolder =
      named && (operands.size() > 1 || output.back() == '/' || (output != "-" && IsFolder(output)));
  if (intoFolder) {
    if (output == "-") return UsageError(*in.command, "several icns files cannot go to -");
    if (::mkdir(output.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(output)))
      return FailWithErrno(kCannotCreate, "Folder '" + output + "' could not be created");
  }
  auto target = [&](const std::string& input) {
    if (intoFolder) return OutputNameFor(input, ".icns", output);
    if (named) return output;
    if (input == "-") return std::string("-");  // nothing to name it after: standard output
    return OutputNameFor(input, ".icns");
  };
  // Several files are made at once; their messages and writes keep the
  // inputs' order.
  if (operands.size() > 1)
    return RunEachConcurrently(in, operands, [&](const std::string& input) {
      return PrepareOne(in, input, target(input));
    });
  return RunEach(in, operands, [&](const std::string& input) -> int {
    return MakeOne(in, input, target(input));
  });
}

}  // namespace

extern const Command kMakeCommand{
    "make",
    "[--retina] [-f] [-o OUT] INPUT... | INPUT OUT.icns",
    "make icns files from images or .iconset folders",
    "Makes an icns file from each INPUT as glyphmint makes it: 512, 256, 128, 32 and 16\n"
    "pixels in every classic kind. INPUT is an image, - for an image on standard\n"
    "input, or an .iconset folder (icon_16x16.png, icon_16x16@2x.png, ...\n"
    "icon_512x512@2x.png) whose files give the elements of their sizes; the other\n"
    "sizes are made from its largest picture. Each icns file is named after its input\n"
    "and put beside it (art/x.svg gives art/x.icns, x.iconset gives x.icns); an image\n"
    "from standard input goes to standard output. One input that cannot be made does\n"
    "not stop the others; the exit status is then the largest failure's.\n"
    "\n"
    "  -o OUT      with one INPUT, the icns file to write (- for standard output) or\n"
    "              a folder to put it in; with several, the folder (made when missing)\n"
    "  -f, --force replace an existing file that is not icns data (icns files are\n"
    "              replaced without it)\n"
    "  --retina    also the high-resolution elements of current macOS (ic10 1024, ic11\n"
    "              32, ic12 64, ic13 256, ic14 512, each drawn from the source at its\n"
    "              own size) and a table of contents\n"
    "\n"
    "The older form INPUT OUT.icns (a second name that ends in .icns, or -) still\n"
    "names the one output.\n",
    {"--retina", "--force", "--output="},
    RunMake,
    1,
    SIZE_MAX};

}  // namespace glyphmint::emblem
