// Icon sets from an .iconset folder, the designer's form of an icon: one PNG
// a size, named icon_16x16.png, icon_16x16@2x.png ... icon_512x512@2x.png.
// Each element comes from the file drawn for its size; the classic sizes
// without one are made from the 512 rendition of the largest picture of the
// folder, the high-resolution ones from that picture itself.
#include <sys/stat.h>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/core/LastError.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint {

namespace {

// One file of an .iconset folder and the pixel side it is drawn for.
struct IconsetFile {
  const char* name;
  std::int32_t side;
  // The element it gives: a double-density type, or 0 for every element of
  // the full set of that side.
  OSType highResolutionType;
};

constexpr IconsetFile kIconsetFiles[] = {
    {"icon_512x512@2x.png", 1024, fourCC("ic10")}, {"icon_512x512.png", 512, 0},
    {"icon_256x256@2x.png", 512, fourCC("ic14")},  {"icon_256x256.png", 256, 0},
    {"icon_128x128@2x.png", 256, fourCC("ic13")},  {"icon_128x128.png", 128, 0},
    {"icon_32x32@2x.png", 64, fourCC("ic12")},     {"icon_32x32.png", 32, 0},
    {"icon_16x16@2x.png", 32, fourCC("ic11")},     {"icon_16x16.png", 16, 0},
};

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Pixels of the best representation: how large a picture really is.
double PixelArea(const Image& image) {
  const ImageRep* rep = image.bestRepresentationForDevice(nullptr);
  if (!rep) return 0;
  if (rep->isBitmap()) {
    const auto& bitmap = static_cast<const BitmapImageRep&>(*rep);
    return double(bitmap.nativePixelsWide()) * double(bitmap.nativePixelsHigh());
  }
  // A vector picture can be drawn at any size: it serves every side.
  return 1e18;
}

}  // namespace

std::unique_ptr<Emblemset> Emblemset::emblemsetWithIconsetFolder(const std::string& path,
                                                                 bool withHighResolution) {
  ClearLastError();
  if (!IsFolder(path)) return nullptr;
  std::unique_ptr<Image> drawn[std::size(kIconsetFiles)];
  const Image* largest = nullptr;
  double largestArea = 0;
  for (std::size_t i = 0; i < std::size(kIconsetFiles); ++i) {
    const std::string file = path + "/" + kIconsetFiles[i].name;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) continue;
    DecodeLimits limits;
    limits.neededSide = std::uint32_t(kIconsetFiles[i].side);
    drawn[i] = Image::initWithContentsOfFile(file, limits);
    // A file that is there but cannot be read is an error, not a gap.
    if (!drawn[i] || !drawn[i]->isValid()) return nullptr;
    const double area = PixelArea(*drawn[i]);
    if (area > largestArea) {
      largestArea = area;
      largest = drawn[i].get();
    }
  }
  if (!largest) return nullptr;

  std::unique_ptr<Emblemset> set = emblemset();
  if (!set) return nullptr;
  constexpr unsigned kInterpolation = NSImageInterpolationHigh;
  // The classic sides through the thumbnail pipeline: each side from the file
  // drawn for it, the rest from the 512 rendition of the largest picture.
  auto ownFile = [&](std::int32_t side) -> const Image* {
    for (std::size_t i = 0; i < std::size(kIconsetFiles); ++i)
      if (drawn[i] && kIconsetFiles[i].side == side && kIconsetFiles[i].highResolutionType == 0)
        return drawn[i].get();
    return nullptr;
  };
  const Image* for512 = ownFile(512);
  // The high-resolution elements each from the file drawn for it, else from
  // the largest picture.
  auto highResolution = [&](OSType type) -> const Image* {
    for (std::size_t i = 0; i < std::size(kIconsetFiles); ++i)
      if (drawn[i] && kIconsetFiles[i].highResolutionType == type) return drawn[i].get();
    return largest;
  };
  if (!thumbnails::BuildElements(
          *set, for512 ? *for512 : *largest, kInterpolation, ownFile,
          withHighResolution ? thumbnails::HighResolutionSource(highResolution) : nullptr))
    return nullptr;
  return set;
}

}  // namespace glyphmint
