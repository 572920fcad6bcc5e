// ICNS: Apple icns data as images, one representation per colour element
// that can be decoded: those the icon reader decodes itself, and the JPEG
// 2000 elements of older files through the JPEG 2000 decoder (a module
// opened on demand; without it those elements are left out).

#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IcnsImages.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ModuleDecoders.h"

namespace glyphmint::codecs {
namespace {

// Double-density elements: their logical size is half their pixel size.
bool IsDoubleDensity(OSType type) {
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  return info && info->scale == 2;
}

void AddJpeg2000Elements(Bytes bytes, const DecodeLimits& limits,
                         std::vector<std::shared_ptr<ImageRep>>& reps) {
  ForEachIconElement(bytes, [&](const IconElement& element) {
    if (!SniffJpeg2000(element.data)) return true;
    DecodedImage decoded = DecodeJpeg2000(element.data, limits);
    for (auto& rep : decoded.reps) {
      if (!rep->isBitmap()) continue;
      const Size pixels = rep->size();
      if (IsDoubleDensity(element.type)) rep->setSize({pixels.width / 2, pixels.height / 2});
      reps.push_back(std::move(rep));
    }
    return true;
  });
}

// Why icns data gave no picture: a broken layout, elements beyond the pixel
// limit, or none that decodes (masks alone, damaged elements).
DecodeStatus WhyNoPicture(Bytes bytes, const DecodeLimits& limits) {
  if (CheckIcnsLayout(bytes) != IcnsStatus::kOk) return DecodeStatus::kCorrupt;
  bool beyondLimits = false;
  ForEachIconElement(bytes, [&](const IconElement& element) {
    const ElementTypeInfo* info = FindElementTypeInfo(element.type);
    const std::uint64_t side = info ? std::uint64_t(info->pixelSize) : 0;
    if (side * side > limits.maxPixels) beyondLimits = true;
    return !beyondLimits;
  });
  return beyondLimits ? DecodeStatus::kTooLarge : DecodeStatus::kCorrupt;
}

}  // namespace

bool SniffIcns(Bytes bytes) { return StartsWith(bytes, "icns"); }

DecodedImage DecodeIcns(Bytes bytes, const DecodeLimits& limits) {
  std::vector<std::shared_ptr<ImageRep>> reps;
  for (auto& bitmap : ReadIcnsImages(bytes, limits.maxPixels))
    if (bitmap) reps.push_back(std::move(bitmap));
  AddJpeg2000Elements(bytes, limits, reps);
  if (reps.empty()) return DecodeFailure(WhyNoPicture(bytes, limits));

  DecodedImage image;
  std::uint64_t largest = 0;
  for (auto& rep : reps) {
    const auto* bitmap = static_cast<const BitmapImageRep*>(rep.get());
    // The image takes the logical size of its largest element; of elements
    // with as many pixels, the larger size (the single-density one).
    const std::uint64_t pixels = std::uint64_t(bitmap->pixelsWide()) * bitmap->pixelsHigh();
    if (pixels > largest || (pixels == largest && rep->size().width > image.size.width)) {
      largest = pixels;
      image.size = rep->size();
    }
    image.reps.push_back(std::move(rep));
  }
  return image;
}

}  // namespace glyphmint::codecs
