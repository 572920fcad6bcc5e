// Building a full icon set from one image: the 512 rendition from the source,
// every smaller one from the 512 rendition.
#include <new>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/imaging/GraphicsContext.h"

namespace glyphmint {

namespace thumbnails {
ResampleFunction resample = &resampleImage;
}  // namespace thumbnails

namespace {

// The pixels (0, 0, side, side) of an icon square as a new bitmap in the
// captured layout, or null.
std::shared_ptr<BitmapImageRep> captureSquare(Image& square, std::int32_t side) {
  if (!square.lockFocus()) return nullptr;
  auto capture =
      BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, float(side), float(side)));
  square.unlockFocus();
  return capture;
}

template <typename... Args>
std::unique_ptr<Emblemset> makeWithThumbnails(const Image& image, Args... interpolation) {
  std::unique_ptr<Emblemset> set(new (std::nothrow) Emblemset);
  if (!set || !set->initWithThumbnailsOfImage(image, interpolation...)) return nullptr;
  return set;
}

}  // namespace

bool Emblemset::initWithThumbnailsOfImage(const Image& image) {
  return initWithThumbnailsOfImage(image, NSImageInterpolationHigh);
}

bool thumbnails::BuildElements(Emblemset& set, const Image& image, unsigned usingImageInterpolation,
                               const SideSource& ownSource) {
  std::unique_ptr<Image> square = thumbnails::resample(image, 512, usingImageInterpolation);
  if (!square) return false;
  std::shared_ptr<BitmapImageRep> capture = captureSquare(*square, 512);
  if (!capture) return false;
  // Every smaller size is made from this 512 image, so the fitting of the
  // source is decided once and each size shows the same proportions.
  std::unique_ptr<Image> image512 = Image::initWithSize(NSMakeSize(512, 512));
  if (!image512) return false;
  image512->addRepresentation(capture);
  if (image512->representations().empty()) return false;
  set.setEmblemsetElement(fourCC("ic09"), *capture);
  capture.reset();
  square.reset();

  // The other elements of the full set, one resampling for each side, set in
  // table order. A size that cannot be made is left out; the others are
  // still set.
  std::int32_t side = 512;
  std::shared_ptr<BitmapImageRep> sideCapture;
  for (const ElementTypeInfo& info : ElementTypes()) {
    if (!info.inFullSet || info.pixelSize == 512) continue;
    if (info.pixelSize != side) {
      side = info.pixelSize;
      sideCapture.reset();
      const Image* own = ownSource ? ownSource(side) : nullptr;
      std::unique_ptr<Image> smaller =
          thumbnails::resample(own ? *own : *image512, side, usingImageInterpolation);
      if (smaller) sideCapture = captureSquare(*smaller, side);
    }
    if (sideCapture) set.setEmblemsetElement(info.type, *sideCapture);
  }
  return true;
}

bool Emblemset::initWithThumbnailsOfImage(const Image& image, unsigned usingImageInterpolation) {
  if (!init()) return false;
  // A failure before the 512 element exists leaves no object behind.
  if (!thumbnails::BuildElements(*this, image, usingImageInterpolation, nullptr)) {
    DisposeHandle(hEmblemset);
    return false;
  }
  return true;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithThumbnailsOfImage(const Image& image) {
  return makeWithThumbnails(image);
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithThumbnailsOfImage(
    const Image& image, unsigned usingImageInterpolation) {
  return makeWithThumbnails(image, usingImageInterpolation);
}

}  // namespace glyphmint
