// The elements that current macOS adds to the classic set: double-density PNG
// elements drawn from the source at their own pixel sizes, and the table of
// contents that such files begin with.
#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/TableOfContents.h"
#include "platform/imaging/GraphicsContext.h"

namespace glyphmint {

// The span points at a static array, so it stays valid after the call. The types run from the
// largest pixel side to the smallest.
std::span<const OSType> Emblemset::highResolutionElementTypes() noexcept {
  static constexpr OSType kTypes[] = {fourCC("ic10"), fourCC("ic14"), fourCC("ic13"),
                                      fourCC("ic12"), fourCC("ic11")};
  return kTypes;
}

// Storing is the last step, so a failure in drawing, capturing or converting leaves the set as it
// was.
bool Emblemset::setHighResolutionElement(OSType elementType, const Image& image,
                                         unsigned usingImageInterpolation) {
  const ElementTypeInfo* info = FindElementTypeInfo(elementType);
  // Single-density types and types stored in raw form are refused here, before any drawing is
  // done.
  if (!hEmblemset || !info || info->scale != 2 || info->encoding != ElementEncoding::kPNG)
    return false;
  const std::int32_t side = info->pixelSize;
  std::unique_ptr<Image> square = resampleImage(image, side, usingImageInterpolation);
  if (!square) return false;
  std::shared_ptr<BitmapImageRep> capture = thumbnails::CaptureSquare(*square, side);
  if (!capture) return false;
  // What goes to SetEmblemsetData is raw alpha-first pixel data, not PNG bytes, although the
  // element type is a PNG one.
  Handle raw = get32BitDataFromBitmapImageRep(*capture, side);
  if (!raw) return false;
  return SetEmblemsetData(hEmblemset, elementType, raw) == noErr;
}

// Every type gets the same image, so each element is resampled from the full picture and not from
// a larger element already reduced.
bool Emblemset::addHighResolutionElementsOfImage(const Image& image,
                                                 unsigned usingImageInterpolation) {
  if (!hEmblemset) return false;
  auto fromImage = [&image](OSType) { return &image; };
  return thumbnails::AddHighResolutionElements(*this, fromImage, usingImageInterpolation);
}

// Call this after the elements are set, since the table lists the elements and their lengths.
bool Emblemset::addTableOfContents() {
  return hEmblemset && AddTableOfContents(hEmblemset) == noErr;
}

}  // namespace glyphmint
