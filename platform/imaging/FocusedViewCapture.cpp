// Capturing pixels of the focused drawing target as a new bitmap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/GraphicsContext.h"

namespace glyphmint {

namespace {

// A drawing-unit coordinate rounded to the nearest whole pixel; false when it
// is not finite or too far out to be a pixel position.
bool WholePixel(double coordinate, long long& pixel) {
  if (!std::isfinite(coordinate) || std::fabs(coordinate) > double(1 << 30)) return false;
  pixel = static_cast<long long>(std::floor(coordinate + 0.5));
  return true;
}

}  // namespace

std::shared_ptr<BitmapImageRep> BitmapImageRep::initWithFocusedViewRect(Rect rect) {
  const GraphicsContext* context = GraphicsContext::currentContext();
  if (!context) return nullptr;
  const CanvasView canvas = context->canvas();
  if (!canvas.pixels) return nullptr;

  // Edges rounded to whole pixels in drawing units, as drawing and filling do.
  long long left = 0, right = 0, bottom = 0, upper = 0;
  if (!WholePixel(rect.x, left) || !WholePixel(double(rect.x) + double(rect.width), right) ||
      !WholePixel(rect.y, bottom) || !WholePixel(double(rect.y) + double(rect.height), upper))
    return nullptr;
  const long long width = right - left, height = upper - bottom;
  if (width <= 0 || height <= 0) return nullptr;

  // The captured layout: RGBA, alpha last, premultiplied, no gaps between rows.
  auto capture = makeRGBA8(int(width), int(height), true);
  if (!capture) return nullptr;

  // Rows run top to bottom in memory while y grows upward, so capture row 0 is
  // canvas row H - (bottom + height). Parts outside the canvas stay 0.
  const long long top = canvas.height - (bottom + height);
  const long long x0 = std::max(left, 0LL);
  const long long x1 = std::min(left + width, static_cast<long long>(canvas.width));
  std::uint8_t* out = capture->bitmapData();
  const std::size_t outRowBytes = std::size_t(capture->bytesPerRow());
  for (long long row = 0; row < height && x0 < x1; ++row) {
    const long long canvasRow = top + row;
    if (canvasRow < 0 || canvasRow >= canvas.height) continue;
    const std::uint8_t* in = canvas.pixels + std::ptrdiff_t(canvasRow) * canvas.bytesPerRow;
    std::memcpy(out + std::size_t(row) * outRowBytes + std::size_t(x0 - left) * 4,
                in + std::size_t(x0) * 4, std::size_t(x1 - x0) * 4);
  }
  return capture;
}

}  // namespace glyphmint
