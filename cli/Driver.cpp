#include "cli/Driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "cli/ExitStatus.h"
#include "cli/OutputName.h"
#include "emblemset/Emblemset.h"
#include "emblemset/NativeSize.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/FolderLock.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::cli {

namespace {

constexpr const char* kProgramName = "glyphmint";
constexpr const char* kVersion = "0.1";
constexpr const char* kAuthor = "Corvander";
// The largest side an icon element of this tool is drawn at.
constexpr std::uint32_t kLargestIconSide = 512;

void ShowProgress(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The help text of `glyphmint --help`.
constexpr const char* kHelp =
    "Usage: glyphmint inputfile [outputfile]\n"
    "Makes an Apple icon file (.icns) from one image and gives it its own custom icon.\n"
    "\n"
    "The picture is fitted into transparent squares of 512, 256, 128, 32 and 16 pixels and\n"
    "written as outputfile.icns (\".icns\" is added unless the name ends with it). Without an\n"
    "output name the input's file name, cut at its last \".\", is used in the current folder.\n"
    "The icon file's custom icon is kept in an AppleDouble sidecar \"._NAME.icns\" beside it.\n"
    "\n"
    "Input formats (told by content): PNG, JPEG, SVG, WebP, GIF, TIFF, BMP, ICO, CUR, ICNS,\n"
    "JPEG 2000, HEIC and AVIF.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 written, 12 out of memory, 64 usage, 65 input not readable,\n"
    "73 output not written (or its custom icon not set).\n"
    "More of the library at the command line: emblem(1).\n";

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True for the causes that lie in the picture rather than in writing.
bool IsPictureFailure(int code) {
  switch (code) {
    case kFailureDecoderStopped:
    case kFailureDamaged:
    case kFailureTruncated:
    case kFailureTooLarge:
    case kFailureUnsupported:
    case kFailureModuleMissing:
      return true;
    default:
      return false;
  }
}

}  // namespace

int RunDriver(int argc, const char* const* argv) {
  if (argc <= 1) {
    std::printf("%s version %s by %s\n", kProgramName, kVersion, kAuthor);
    std::printf("Usage: %s inputfile [outputfile]\n", kProgramName);
    std::fflush(stdout);
    return kUsage;
  }
  // GNU-style queries, each only as the sole argument: any other list of
  // arguments is a conversion, as it always was.
  if (argc == 2 && argv[1] != nullptr) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "--version") {
      if (only == "--help")
        std::fputs(kHelp, stdout);
      else
        std::printf("%s %s\n", kProgramName, kVersion);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kSuccess : kCannotCreate;
    }
  }

  const std::string input = argv[1];
  std::string outputName;
  if (argc > 2 && argv[2] != nullptr) {
    outputName = argv[2];
  } else {
    try {
      outputName = DeriveOutputName(input);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s: Out of memory!\n", kProgramName);
      return kOutOfMemory;
    }
  }
  const std::string outputPath = OutputPathFor(outputName);

  ShowProgress("Loading image...");
  // Large pictures are decoded reduced, keeping twice the largest icon side:
  // indistinguishable after reduction, memory that grows with the picture's
  // width rather than its area, and geometry still the full-size picture's.
  DecodeLimits limits;
  limits.neededSide = kLargestIconSide;
  // Memory that cannot be had is a failure of the step that wanted it: the
  // input's while loading, the output's after.
  std::unique_ptr<Image> image;
  try {
    image = Image::initWithContentsOfFile(input, limits);
    if (image && !image->isValid()) image.reset();
    if (image) NormaliseImageSize(*image);
  } catch (const std::bad_alloc&) {
    image.reset();
  }
  if (!image) {
    std::fprintf(stderr, "%s: Image '%s' is not in a supported format\n", kProgramName,
                 input.c_str());
    return kDataError;
  }

  ShowProgress("Converting to icons file...");
  bool written = false;
  bool iconSet = false;
  bool pictureFailed = false;
  try {
    std::unique_ptr<Emblemset> set =
        Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh);
    // A picture that loaded but could not be drawn (its renderer ran out of
    // time or died) is an image that is not valid, not a failed write.
    pictureFailed = !set && IsPictureFailure(Emblemset::lastError().code);
    ShowProgress("Writing out the result...");
    if (set) {
      // Each step keeps the file and its sidecar a pair on its own; the two
      // steps hold the folder together as well, so that another run cannot
      // write its file between this run's file and its custom icon.
      FolderLock writers(outputPath);
      // And they share one reading of the sidecar; each commits its own part.
      AppleDoubleBatch sidecars;
      written = set->writeToFile(outputPath);
      // The custom icon goes only onto the file this run wrote: attaching it
      // after a failed write would mark an older file, or create an empty one.
      if (written) iconSet = set->setAsCustomIconForFile(outputPath);
    }
  } catch (const std::bad_alloc&) {
    // Whatever step ran out stays not done: the file not written, or its
    // custom icon not set.
  }
  image.reset();
  if (pictureFailed) {
    std::fprintf(stderr, "%s: Image '%s' is not in a supported format\n", kProgramName,
                 input.c_str());
    return kDataError;
  }

  // A file left by an earlier run does not make a failed run a success.
  if (!written || !IsFile(outputPath)) {
    std::fprintf(stderr, "%s: File '%s' could not be created\n", kProgramName, outputName.c_str());
    return kCannotCreate;
  }
  // The new icon file stays; its sidecar shows no other picture (the old
  // one's icon went before the file was replaced), but a Mac will not show
  // this one either.
  if (!iconSet) {
    std::fprintf(stderr, "%s: Custom icon of '%s' could not be set\n", kProgramName,
                 outputName.c_str());
    return kCannotCreate;
  }
  ShowProgress("Success!");
  return kSuccess;
}

}  // namespace glyphmint::cli
