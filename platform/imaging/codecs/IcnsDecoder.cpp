// ICNS: Apple icon families as images, one representation per colour element
// the icon reader can decode.

#include "platform/icons/IconFamilyImages.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"

namespace glyphmint::codecs {

bool SniffIcns(Bytes bytes) { return StartsWith(bytes, "icns"); }

DecodedImage DecodeIcns(Bytes bytes, const DecodeLimits& limits) {
  DecodedImage image;
  std::uint64_t largest = 0;
  for (auto& bitmap : ReadIconFamilyImages(bytes, limits.maxPixels)) {
    if (!bitmap) continue;
    // The image takes the logical size of its largest element; of elements
    // with as many pixels, the larger size (the single-density one: double-
    // density elements have half their pixel size).
    const std::uint64_t pixels = std::uint64_t(bitmap->pixelsWide()) * bitmap->pixelsHigh();
    if (pixels > largest || (pixels == largest && bitmap->size().width > image.size.width)) {
      largest = pixels;
      image.size = bitmap->size();
    }
    image.reps.push_back(std::move(bitmap));
  }
  return image;
}

}  // namespace glyphmint::codecs
