// ICNS: Apple icns data as images, one representation per colour element
// that can be decoded: those the icon reader decodes itself, and the JPEG
// 2000 elements of older files through the JPEG 2000 decoder (a module
// opened on demand; without it those elements are left out).

#include <algorithm>

#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IcnsImages.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"

namespace glyphmint::codecs {
namespace {

// All elements of one file together may decode to at most this many pixels
// (sixteen times the largest element type, 1024 × 1024): a file of many huge
// elements takes no more memory than a file of one.
constexpr std::uint64_t kMaxIcnsPixels = std::uint64_t(1) << 24;

// Double-density elements: their logical size is half their pixel size.
bool IsDoubleDensity(OSType type) {
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  return info && info->scale == 2;
}

std::uint64_t PixelsOf(const BitmapImageRep& bitmap) {
  return std::uint64_t(bitmap.pixelsWide()) * std::uint64_t(bitmap.pixelsHigh());
}

// The most pixels of an element the icon reader decodes whole. When the
// caller needs less than a large element holds, larger PNG elements are read
// reduced here instead, like any large PNG.
std::uint64_t WholeElementPixels(const DecodeLimits& limits) {
  if (limits.neededSide == 0) return limits.maxPixels;
  const std::uint64_t side = 4 * std::uint64_t(limits.neededSide);
  return std::min(limits.maxPixels, side * side);
}

// Adds the PNG elements above `wholePixels`, decoded reduced, that fit in
// the `pixelsLeft` of the file's budget.
void AddLargePngElements(Bytes bytes, const DecodeLimits& limits, std::uint64_t wholePixels,
                         std::uint64_t& pixelsLeft, std::vector<std::shared_ptr<ImageRep>>& reps) {
  ForEachIconElement(bytes, [&](const IconElement& element) {
    const ElementTypeInfo* info = FindElementTypeInfo(element.type);
    if (!info || element.data.size() < 24 || !StartsWith(element.data, "\x89PNG\r\n\x1a\n"))
      return true;
    const std::uint64_t pixels =
        std::uint64_t(LoadBE32(element.data.data() + 16)) * LoadBE32(element.data.data() + 20);
    if (pixels <= wholePixels) return true;  // the icon reader's
    DecodedImage decoded = DecodePng(ByteSource::inMemory(element.data), limits);
    for (auto& rep : decoded.reps) {
      const auto* bitmap = static_cast<const BitmapImageRep*>(rep.get());
      if (!rep->isBitmap() || PixelsOf(*bitmap) > pixelsLeft) continue;
      pixelsLeft -= PixelsOf(*bitmap);
      const Size full = rep->size();
      if (info->scale == 2) rep->setSize({full.width / 2, full.height / 2});
      reps.push_back(std::move(rep));
    }
    return pixelsLeft > 0;
  });
}

// Adds the JPEG 2000 elements that fit in the `pixelsLeft` of the file's
// budget.
void AddJpeg2000Elements(Bytes bytes, const DecodeLimits& limits, std::uint64_t& pixelsLeft,
                         std::vector<std::shared_ptr<ImageRep>>& reps) {
  ForEachIconElement(bytes, [&](const IconElement& element) {
    if (!SniffJpeg2000(element.data)) return true;
    DecodeLimits elementLimits = limits;
    elementLimits.maxPixels = std::min(limits.maxPixels, pixelsLeft);
    elementLimits.neededSide = 0;  // icns elements are drawn at their own size
    if (elementLimits.maxPixels == 0) return false;
    DecodedImage decoded = DecodeJpeg2000(element.data, elementLimits);
    for (auto& rep : decoded.reps) {
      if (!rep->isBitmap()) continue;
      pixelsLeft -= std::min(pixelsLeft, PixelsOf(static_cast<const BitmapImageRep&>(*rep)));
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
  // One budget for the whole file, over every element of every kind.
  std::uint64_t pixelsLeft = kMaxIcnsPixels;
  const std::uint64_t wholePixels = WholeElementPixels(limits);
  for (auto& bitmap : ReadIcnsImages(bytes, wholePixels, pixelsLeft)) {
    if (!bitmap) continue;
    pixelsLeft -= std::min(pixelsLeft, PixelsOf(*bitmap));
    reps.push_back(std::move(bitmap));
  }
  if (wholePixels < limits.maxPixels)
    AddLargePngElements(bytes, limits, wholePixels, pixelsLeft, reps);
  AddJpeg2000Elements(bytes, limits, pixelsLeft, reps);
  if (reps.empty()) return DecodeFailure(WhyNoPicture(bytes, limits));

  DecodedImage image;
  std::uint64_t largest = 0;
  for (auto& rep : reps) {
    const auto* bitmap = static_cast<const BitmapImageRep*>(rep.get());
    // The image takes the logical size of its largest element (as the
    // picture it holds, reduced or not); of elements with as many pixels, the
    // larger size (the single-density one).
    const std::uint64_t pixels =
        std::uint64_t(bitmap->nativePixelsWide()) * std::uint64_t(bitmap->nativePixelsHigh());
    if (pixels > largest || (pixels == largest && rep->size().width > image.size.width)) {
      largest = pixels;
      image.size = rep->size();
    }
    image.reps.push_back(std::move(rep));
  }
  return image;
}

}  // namespace glyphmint::codecs
