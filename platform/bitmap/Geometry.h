// Sizes and rectangles in drawing units (one unit is one pixel of the drawing
// target), single precision. The origin is the bottom-left corner and y grows
// upward, as on the Mac; pixel rows in memory run top to bottom.
#pragma once

namespace glyphmint {

struct Size {
  float width = 0;
  float height = 0;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

inline bool NSEqualSizes(Size a, Size b) { return a.width == b.width && a.height == b.height; }
inline Size NSMakeSize(float width, float height) { return {width, height}; }
inline Rect NSMakeRect(float x, float y, float width, float height) {
  return {x, y, width, height};
}

}  // namespace glyphmint
