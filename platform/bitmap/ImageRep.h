// Representations of an image: a bitmap or a vector drawing, each with a
// logical size. An image draws from its best representation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/PublicTypes.h"
#include "platform/bitmap/Geometry.h"

namespace glyphmint {

// Pixels that a vector representation renders into: premultiplied RGBA, 8 bits
// per sample, rows top to bottom `bytesPerRow` apart.
struct CanvasView {
  std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t bytesPerRow = 0;
};

class GLYPHMINT_API ImageRep {
 public:
  virtual ~ImageRep() = default;

  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }

  // True for BitmapImageRep (the `isKindOfClass:` test of the bitmap class).
  virtual bool isBitmap() const { return false; }
  // A new representation with the same content and size. Pixel storage may be
  // shared with the original; neither is written after drawing starts.
  [[nodiscard]] virtual std::shared_ptr<ImageRep> copy() const = 0;

  // Draws the whole representation scaled into `rect` of the current drawing
  // context, over what is there (source-over). False when nothing is focused.
  bool drawInRect(Rect rect) const;

 protected:
  ImageRep() = default;
  ImageRep(const ImageRep&) = default;
  ImageRep& operator=(const ImageRep&) = default;

 private:
  Size size_;
};

// A representation drawn by its own renderer at the resolution of the target
// (SVG documents): sharp at every size.
class GLYPHMINT_API VectorImageRep : public ImageRep {
 public:
  // Renders the drawing scaled into `rect` (drawing units, origin bottom-left)
  // of `target`, composited over what is there. `antialias` follows the
  // drawing context. False when rendering failed; `target` is then unchanged.
  virtual bool renderInto(const CanvasView& target, Rect rect, bool antialias) const = 0;
};

}  // namespace glyphmint
