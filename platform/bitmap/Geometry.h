// Sizes and rectangles in drawing units (one unit is one pixel of the drawing
// target), single precision. The origin is the bottom-left corner and y grows
// upward, as on the Mac; pixel rows in memory run top to bottom.
#pragma once

namespace glyphmint {

struct Size {
  float width = 0;
  float height = 0;

  // Equal when both widths and both heights are.
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// The same under the Mac's names, for code written with them; the size test of
// image loading uses NSEqualSizes.
inline bool NSEqualSizes(Size a, Size b) { return a == b; }
inline Size NSMakeSize(float width, float height) { return {width, height}; }
inline Rect NSMakeRect(float x, float y, float width, float height) {
  return {x, y, width, height};
}

}  // namespace glyphmint
