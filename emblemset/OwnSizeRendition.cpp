// The RGBA data, or the capture, of a picture drawn into an icon square of
// its own pixel size, without the resampling.
//
// Drawn at one source pixel per canvas pixel, every filter's weights are 1 at
// the pixel itself and 0 (or, for Lanczos, a few 1e-16) elsewhere, and the
// clamping of ringing keeps a value that lies within its own footprint: each
// canvas pixel is the premultiplied, rounded form of its source pixel alone,
// and each captured sample a function of that sample and its pixel's alpha.
// That function is read off once per call by drawing a 256 × 256 probe
// through the real drawing path (every sample value against every alpha),
// and the picture's rows are then mapped through it as the PNG writer takes
// them: the bytes are those of resampling, capturing and converting, for a
// fraction of the time and without the canvas, the capture and the data.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "emblemset/EmblemsetInternals.h"
#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/Image.h"

namespace glyphmint {

namespace {

constexpr int kLevels = 256;

// The captured sample of every (alpha, sample) pair, and the captured alpha
// of every alpha, for one source layout and interpolation.
struct OwnSizeTable {
  std::array<std::array<std::uint8_t, kLevels>, kLevels> colour;  // [alpha][sample]
  std::array<std::uint8_t, kLevels> alpha;
};

// The bitmap that drawing `image` into a square of `side` reads, when that
// drawing is one source pixel per canvas pixel over the whole square: a
// square picture stored at `side` × `side` in a layout the resampler reads
// as it is. Null otherwise.
const BitmapImageRep* OwnSizeBitmap(const Image& image, std::int32_t side) {
  const ImageRep* rep = image.bestRepresentationForDevice(nullptr);
  if (!rep || !rep->isBitmap()) return nullptr;
  const auto& bitmap = static_cast<const BitmapImageRep&>(*rep);
  if (bitmap.pixelsWide() != side || bitmap.pixelsHigh() != side || !bitmap.bitmapData())
    return nullptr;
  // The fitting follows the picture's native size: only a square one fills
  // the whole square.
  if (bitmap.nativePixelsWide() != bitmap.nativePixelsHigh()) return nullptr;
  if (!bitmap.isRGBA8() && !bitmap.isRGB8()) return nullptr;
  return &bitmap;
}

// Which form of the drawing a table gives: the capture of the icon square
// (premultiplied), or its conversion to an element's RGBA data.
enum class DrawnForm { kCaptured, kConverted };

// Draws the probe for `like`'s layout (pixel (x, y) has every sample x and
// alpha y; without alpha, every sample x) into a square of its own size, as
// thumbnail building draws, and reads the table off the drawing in `form`.
bool ReadTable(const BitmapImageRep& like, unsigned interpolation, DrawnForm form,
               OwnSizeTable& table) {
  const bool rgb = like.isRGB8();
  std::shared_ptr<BitmapImageRep> probe =
      rgb ? BitmapImageRep::make({.pixelsWide = kLevels,
                                  .pixelsHigh = kLevels,
                                  .samplesPerPixel = 3,
                                  .hasAlpha = false})
          : BitmapImageRep::makeRGBA8(kLevels, kLevels, like.isPremultiplied());
  if (!probe) return false;
  const int step = rgb ? 3 : 4;
  for (int y = 0; y < kLevels; ++y) {
    std::uint8_t* row = probe->bitmapData() + std::size_t(y) * std::size_t(probe->bytesPerRow());
    for (int x = 0; x < kLevels; ++x, row += step) {
      std::memset(row, x, 3);
      if (!rgb) row[3] = std::uint8_t(y);
    }
  }
  std::unique_ptr<Image> probeImage = Image::initWithSize(NSMakeSize(kLevels, kLevels));
  if (!probeImage) return false;
  probeImage->addRepresentation(probe);
  if (probeImage->representations().empty()) return false;

  std::unique_ptr<Image> square = resampleImage(*probeImage, kLevels, interpolation);
  if (!square) return false;
  std::shared_ptr<BitmapImageRep> capture = thumbnails::CaptureSquare(*square, kLevels);
  if (!capture) return false;
  constexpr std::size_t kRowBytes = std::size_t(kLevels) * 4;
  Handle converted;
  const std::uint8_t* drawn = capture->bitmapData();
  if (form == DrawnForm::kConverted) {
    converted = get32BitRGBADataFromBitmapImageRep(*capture, kLevels);
    if (!converted || converted.size() != kRowBytes * kLevels) return false;
    drawn = converted.data();
  } else if (std::size_t(capture->bytesPerRow()) != kRowBytes || !drawn) {
    return false;
  }

  for (int a = 0; a < kLevels; ++a) {
    // Without alpha every pixel is opaque: the first row is every sample.
    const std::uint8_t* row = drawn + std::size_t(rgb ? 0 : a) * kRowBytes;
    for (int c = 0; c < kLevels; ++c) table.colour[std::size_t(a)][std::size_t(c)] = row[c * 4];
    table.alpha[std::size_t(a)] = row[3];
  }
  return true;
}

// Maps row `y` of `bitmap` through `table` into `out` (RGBA).
void MapRow(const BitmapImageRep& bitmap, const OwnSizeTable& table, int y, std::uint8_t* out) {
  const int width = bitmap.pixelsWide();
  const std::uint8_t* in = bitmap.bitmapData() + std::size_t(y) * std::size_t(bitmap.bytesPerRow());
  if (bitmap.isRGB8()) {
    const auto& opaque = table.colour[kLevels - 1];
    const std::uint8_t alpha = table.alpha[kLevels - 1];
    for (int x = 0; x < width; ++x, in += 3, out += 4) {
      out[0] = opaque[in[0]];
      out[1] = opaque[in[1]];
      out[2] = opaque[in[2]];
      out[3] = alpha;
    }
    return;
  }
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const auto& scaled = table.colour[in[3]];
    out[0] = scaled[in[0]];
    out[1] = scaled[in[1]];
    out[2] = scaled[in[2]];
    out[3] = table.alpha[in[3]];
  }
}

}  // namespace

PngRowSource thumbnails::RowsDrawnAtOwnSize(const Image& image, std::int32_t side,
                                            unsigned usingImageInterpolation) {
  const BitmapImageRep* bitmap = OwnSizeBitmap(image, side);
  if (!bitmap) return {};
  std::shared_ptr<OwnSizeTable> table(new (std::nothrow) OwnSizeTable);
  if (!table || !ReadTable(*bitmap, usingImageInterpolation, DrawnForm::kConverted, *table))
    return {};
  try {
    return [bitmap, table = std::shared_ptr<const OwnSizeTable>(std::move(table))](
               int y, std::uint8_t* out) { MapRow(*bitmap, *table, y, out); };
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::shared_ptr<BitmapImageRep> thumbnails::CaptureDrawnAtOwnSize(
    const Image& image, std::int32_t side, unsigned usingImageInterpolation) {
  const BitmapImageRep* bitmap = OwnSizeBitmap(image, side);
  if (!bitmap) return nullptr;
  std::unique_ptr<OwnSizeTable> table(new (std::nothrow) OwnSizeTable);
  if (!table || !ReadTable(*bitmap, usingImageInterpolation, DrawnForm::kCaptured, *table))
    return nullptr;
  // The captured layout, as a capture of the focused square makes it.
  std::shared_ptr<BitmapImageRep> capture = BitmapImageRep::makeRGBA8(side, side, true);
  if (!capture) return nullptr;
  for (int y = 0; y < side; ++y)
    MapRow(*bitmap, *table, y,
           capture->bitmapData() + std::size_t(y) * std::size_t(capture->bytesPerRow()));
  return capture;
}

}  // namespace glyphmint
