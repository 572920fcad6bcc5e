#include "cli/Driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "cli/OutputName.h"
#include "emblemset/Emblemset.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::cli {

namespace {

constexpr const char* kProgramName = "glyphmint";
constexpr const char* kVersion = "0.1";
constexpr const char* kAuthor = "Corvander";

void progress(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void NormaliseImageSize(Image& image) {
  ImageRep* rep = image.bestRepresentationForDevice(nullptr);
  if (!rep || !rep->isBitmap()) return;
  const auto& bitmap = static_cast<const BitmapImageRep&>(*rep);
  const Size logical = image.size();
  const Size pixels{float(bitmap.nativePixelsWide()), float(bitmap.nativePixelsHigh())};
  if (!NSEqualSizes(logical, pixels)) {
    image.setSize(pixels);
    rep->setSize(pixels);
  }
}

int RunDriver(int argc, const char* const* argv) {
  if (argc <= 1) {
    std::printf("%s version %s by %s\n", kProgramName, kVersion, kAuthor);
    std::printf("Usage: %s inputfile [outputfile]\n", kProgramName);
    std::fflush(stdout);
    return kUsage;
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

  progress("Loading image...");
  // Large photos may be decoded at a reduced scale that still leaves twice the
  // largest icon side on both axes: indistinguishable after reduction, and
  // their geometry is still that of the full-size picture.
  DecodeLimits limits;
  limits.minimumDecodedSide = 2 * 512;
  std::unique_ptr<Image> image = Image::initWithContentsOfFile(input, limits);
  if (!image || !image->isValid()) {
    std::fprintf(stderr, "%s: Image '%s' is not in a supported format\n", kProgramName,
                 input.c_str());
    return kDataError;
  }
  NormaliseImageSize(*image);

  progress("Converting to icons file...");
  std::unique_ptr<Emblemset> set =
      Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh);

  progress("Writing out the result...");
  bool written = false;
  if (set) {
    written = set->writeToFile(outputPath);
    // The custom icon goes only onto the file this run wrote: attaching it
    // after a failed write would mark an older file, or create an empty one.
    if (written) set->setAsCustomIconForFile(outputPath);
  }
  image.reset();

  // A file left by an earlier run does not make a failed run a success.
  if (written && IsFile(outputPath)) {
    progress("Success!");
    return kSuccess;
  }
  std::fprintf(stderr, "%s: File '%s' could not be created\n", kProgramName, outputName.c_str());
  return kCannotCreate;
}

}  // namespace glyphmint::cli
