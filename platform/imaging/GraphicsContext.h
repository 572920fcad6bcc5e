// The drawing context of the focused image: its antialiasing flag and
// interpolation setting, the current colour and rectangle filling. One context
// per focused image; the innermost focus is the current one.
#pragma once

#include "platform/PublicTypes.h"
#include "platform/bitmap/Geometry.h"
#include "platform/bitmap/ImageRep.h"

namespace glyphmint {

class Image;

struct Colour {
  float red = 0, green = 0, blue = 0, alpha = 0;
};

class NSColor {
 public:
  static Colour clearColor() { return {0, 0, 0, 0}; }
  static Colour blackColor() { return {0, 0, 0, 1}; }
  static Colour whiteColor() { return {1, 1, 1, 1}; }
};

class GraphicsContext {
 public:
  // The context of the innermost focused image, or null when none is focused.
  static GraphicsContext* currentContext();

  bool shouldAntialias() const { return antialias_; }
  void setShouldAntialias(bool flag) { antialias_ = flag; }
  unsigned imageInterpolation() const { return interpolation_; }
  void setImageInterpolation(unsigned interpolation) { interpolation_ = interpolation; }

  // The colour that NSRectFill uses.
  void setFillColor(Colour colour) { fill_ = colour; }
  Colour fillColor() const { return fill_; }

  // The focused image's pixels.
  CanvasView canvas() const;
  Image& image() const { return *image_; }

 private:
  friend class Image;
  explicit GraphicsContext(Image& image) : image_(&image) {}

  Image* image_;
  bool antialias_ = true;
  unsigned interpolation_ = NSImageInterpolationDefault;
  Colour fill_ = NSColor::blackColor();
};

// Makes `colour` the current colour of the current context (NSColor `set`).
void SetCurrentColor(Colour colour);
// Replaces the pixels of `rect` of the current context with the current
// colour (copy, not blend); clear colour makes every sample 0.
void NSRectFill(Rect rect);

}  // namespace glyphmint
