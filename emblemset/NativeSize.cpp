// A bitmap image's logical size set to its pixel size.
#include "emblemset/NativeSize.h"

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/Image.h"

namespace glyphmint {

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

}  // namespace glyphmint
