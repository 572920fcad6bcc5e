// Drawing a representation into a rectangle of the focused image: bitmaps go
// through the resampler, vector drawings render themselves.
#include <cmath>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/bitmap/ImageRep.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Resampler.h"

namespace glyphmint {

bool ImageRep::drawInRect(Rect rect) const {
  const GraphicsContext* context = GraphicsContext::currentContext();
  if (!context) return false;
  const CanvasView canvas = context->canvas();
  if (!canvas.pixels) return false;

  // An empty, inverted or non-finite rectangle covers no pixel.
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
      !std::isfinite(rect.height) || !(rect.width > 0) || !(rect.height > 0))
    return true;

  if (isBitmap()) {
    return DrawBitmapInRect(static_cast<const BitmapImageRep&>(*this), canvas, rect,
                            context->imageInterpolation(), context->shouldAntialias());
  }
  if (const auto* vector = dynamic_cast<const VectorImageRep*>(this))
    return vector->renderInto(canvas, rect, context->shouldAntialias());
  return false;
}

}  // namespace glyphmint
