// Resampling an image into a transparent icon square, fitted and centred.
#include <cmath>

#include "emblemset/EmblemsetInternals.h"
#include "emblemset/NativeSize.h"
#include "platform/imaging/GraphicsContext.h"

namespace glyphmint {

std::unique_ptr<Image> resampleImage(const Image& image, std::int32_t toIconWidth,
                                     unsigned usingImageInterpolation) {
  // All size changes go to a working copy, so the caller's image keeps its size.
  std::unique_ptr<Image> workingCopy = image.copy();
  if (!workingCopy) return nullptr;
  workingCopy->setScalesWhenResized(true);

  // A bitmap is fitted by its pixels, whatever logical size it carries.
  NormaliseImageSize(*workingCopy);
  ImageRep* rep = workingCopy->bestRepresentationForDevice(nullptr);
  const Size size = workingCopy->size();
  const float width = size.width;
  const float height = size.height;

  // The longer side becomes the icon side; the other keeps the aspect ratio,
  // rounded half up. The ratio is taken in single precision (multiplication
  // first), the rounding in double.
  const float side = float(toIconWidth);
  Size scaled;
  if (width >= height) {
    const float t = height * side / width;
    scaled = Size{side, float(std::floor(double(t) + 0.5))};
  } else {
    const float t = width * side / height;
    scaled = Size{float(std::floor(double(t) + 0.5)), side};
  }
  workingCopy->setSize(scaled);

  std::unique_ptr<Image> square = Image::initWithSize(Size{side, side});
  if (!square || !square->lockFocus()) return nullptr;
  SetCurrentColor(NSColor::clearColor());
  NSRectFill(NSMakeRect(0, 0, side, side));

  GraphicsContext* context = GraphicsContext::currentContext();
  const bool savedAntialias = context->shouldAntialias();
  const unsigned savedInterpolation = context->imageInterpolation();
  context->setShouldAntialias(true);
  context->setImageInterpolation(usingImageInterpolation);

  // Centred; an odd margin leaves a half-pixel offset, and the edge pixels
  // come out partly covered.
  // A picture that could not be drawn (a renderer that ran out of time or
  // died) gives no square: a transparent one would pass for the icon.
  const bool drawn = !rep || rep->drawInRect(NSMakeRect((side - scaled.width) * 0.5f,
                                                        0.5f * (side - scaled.height), scaled.width,
                                                        scaled.height));

  context->setShouldAntialias(savedAntialias);
  context->setImageInterpolation(savedInterpolation);
  square->unlockFocus();
  if (!drawn) return nullptr;
  return square;
}

}  // namespace glyphmint
