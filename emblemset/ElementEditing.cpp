// One element at a time: an element drawn from an image at its own size, and
// an element taken out, for callers that edit an existing set.
#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/core/LastError.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"

namespace glyphmint {

bool Emblemset::setEmblemsetElementFromImage(OSType elementType, const Image& image,
                                             unsigned usingImageInterpolation) {
  ClearLastError();
  const ElementTypeInfo* info = FindElementTypeInfo(elementType);
  if (!hEmblemset || !info) return false;
  if (!info->inFullSet)
    return setHighResolutionElement(elementType, image, usingImageInterpolation);
  const std::int32_t side = info->pixelSize;
  std::unique_ptr<Image> square = resampleImage(image, side, usingImageInterpolation);
  if (!square) return false;
  std::shared_ptr<BitmapImageRep> capture = thumbnails::CaptureSquare(*square, side);
  return capture && setEmblemsetElement(elementType, *capture);
}

bool Emblemset::removeEmblemsetElement(OSType elementType) {
  ClearLastError();
  return hEmblemset && RemoveEmblemsetData(hEmblemset, elementType) == noErr;
}

}  // namespace glyphmint
