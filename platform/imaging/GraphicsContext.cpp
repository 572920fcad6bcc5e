// The current drawing context, the current colour and rectangle filling.
#include "platform/imaging/GraphicsContext.h"

#include <algorithm>
#include <cmath>

#include "platform/imaging/FocusStack.h"
#include "platform/imaging/Image.h"

namespace glyphmint {

namespace focus {

std::vector<std::unique_ptr<GraphicsContext>>& stack() {
  thread_local std::vector<std::unique_ptr<GraphicsContext>> contexts;
  return contexts;
}

}  // namespace focus

GraphicsContext* GraphicsContext::currentContext() {
  auto& contexts = focus::stack();
  return contexts.empty() ? nullptr : contexts.back().get();
}

CanvasView GraphicsContext::canvas() const {
  CanvasView view;
  const auto& canvas = image_->canvas_;
  if (!canvas) return view;
  view.pixels = canvas->bitmapData();
  view.width = canvas->pixelsWide();
  view.height = canvas->pixelsHigh();
  view.bytesPerRow = canvas->bytesPerRow();
  return view;
}

void SetCurrentColor(Colour colour) {
  if (GraphicsContext* context = GraphicsContext::currentContext()) context->setFillColor(colour);
}

namespace {

// A colour component in [0, 1] (NaN counts as 0) scaled to a byte.
std::uint8_t toByte(float component) {
  if (!(component > 0)) return 0;
  if (component >= 1) return 255;
  return std::uint8_t(std::lround(component * 255.0f));
}

// A drawing-unit coordinate rounded to the nearest pixel edge and clamped to
// [0, limit], so that huge or non-finite values cannot overflow.
int PixelEdge(double coordinate, int limit) {
  if (std::isnan(coordinate)) return 0;
  const double rounded = std::floor(coordinate + 0.5);
  return int(std::clamp(rounded, 0.0, double(limit)));
}

}  // namespace

void NSRectFill(Rect rect) {
  GraphicsContext* context = GraphicsContext::currentContext();
  if (!context) return;
  const CanvasView canvas = context->canvas();
  if (!canvas.pixels) return;

  // Pixels whose centres lie inside the rectangle, edges rounded in drawing
  // units (y up); rows counted from the top.
  const int left = PixelEdge(rect.x, canvas.width);
  const int right = PixelEdge(double(rect.x) + double(rect.width), canvas.width);
  const int top = canvas.height - PixelEdge(double(rect.y) + double(rect.height), canvas.height);
  const int bottom = canvas.height - PixelEdge(rect.y, canvas.height);
  if (left >= right || top >= bottom) return;

  // The canvas holds premultiplied colour.
  const Colour colour = context->fillColor();
  const float alpha = std::clamp(std::isnan(colour.alpha) ? 0.0f : colour.alpha, 0.0f, 1.0f);
  const std::uint8_t pixel[4] = {toByte(std::clamp(colour.red, 0.0f, 1.0f) * alpha),
                                 toByte(std::clamp(colour.green, 0.0f, 1.0f) * alpha),
                                 toByte(std::clamp(colour.blue, 0.0f, 1.0f) * alpha),
                                 toByte(alpha)};
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* row = canvas.pixels + std::ptrdiff_t(y) * canvas.bytesPerRow;
    for (int x = left; x < right; ++x) std::copy(pixel, pixel + 4, row + std::ptrdiff_t(x) * 4);
  }
}

}  // namespace glyphmint
