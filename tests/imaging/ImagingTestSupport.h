// Helpers for imaging tests: bitmaps made in code, drawing into a fresh
// canvas, reading pixels back, and a reference resize by Pillow.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::testing {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// Premultiplied RGBA pixels, rows top to bottom without gaps.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;

  Rgba at(int x, int y) const {
    const std::uint8_t* p =
        bytes.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  std::uint8_t alpha(int x, int y) const { return at(x, y).a; }
};

// An 8-bit RGBA bitmap filled by `pixel(x, y)` (y counted from the top row),
// whose values are taken as straight or premultiplied colour as flagged.
template <typename PixelFunction>
std::shared_ptr<BitmapImageRep> makeRGBA(int width, int height, bool premultiplied,
                                         PixelFunction pixel) {
  auto bitmap = BitmapImageRep::makeRGBA8(width, height, premultiplied);
  std::uint8_t* p = bitmap->bitmapData();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 4) {
      const Rgba value = pixel(x, y);
      p[0] = value.r;
      p[1] = value.g;
      p[2] = value.b;
      p[3] = value.a;
    }
  }
  return bitmap;
}

inline std::shared_ptr<BitmapImageRep> solidBitmap(int width, int height, Rgba colour) {
  return makeRGBA(width, height, true, [&](int, int) { return colour; });
}

// A smooth picture with straight alpha: gradients in red and green, a wave in
// blue, and a disc whose edge fades out over a tenth of its radius.
inline std::shared_ptr<BitmapImageRep> smoothPicture(int width, int height) {
  return makeRGBA(width, height, false, [&](int x, int y) {
    const double u = (x + 0.5) / width, v = (y + 0.5) / height;
    const double distance = std::hypot(u - 0.5, v - 0.5) / 0.5;
    const double alpha = std::clamp((1.0 - distance) / 0.1, 0.0, 1.0);
    return Rgba{std::uint8_t(std::lround(255 * u)), std::uint8_t(std::lround(255 * v)),
                std::uint8_t(std::lround(127.5 + 100 * std::sin(9 * u + 4 * v))),
                std::uint8_t(std::lround(255 * alpha))};
  });
}

// The pixels of `rect` of the focused image, through a capture.
inline Pixels captureFocused(int width, int height) {
  Pixels out;
  auto capture =
      BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, float(width), float(height)));
  if (!capture) return out;
  out.width = width;
  out.height = height;
  out.bytes.assign(capture->bitmapData(), capture->bitmapData() + capture->planeSize());
  return out;
}

struct DrawSettings {
  unsigned interpolation = NSImageInterpolationHigh;
  bool antialias = true;
  Colour background = NSColor::clearColor();
};

// Draws `rep` into `rect` of a new canvas of width × height filled with the
// background colour, and returns the canvas.
inline Pixels drawOnCanvas(const ImageRep& rep, int width, int height, Rect rect,
                           const DrawSettings& settings = {}) {
  auto canvas = Image::initWithSize(Size{float(width), float(height)});
  if (!canvas || !canvas->lockFocus()) return {};
  SetCurrentColor(settings.background);
  NSRectFill(NSMakeRect(0, 0, float(width), float(height)));
  GraphicsContext* context = GraphicsContext::currentContext();
  context->setImageInterpolation(settings.interpolation);
  context->setShouldAntialias(settings.antialias);
  rep.drawInRect(rect);
  Pixels out = captureFocused(width, height);
  canvas->unlockFocus();
  return out;
}

// Mean absolute difference per sample.
inline double meanDifference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) total += std::abs(int(a[i]) - int(b[i]));
  return total / double(a.size());
}

inline int maxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 1 << 30;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

// Pillow's resize of `bitmap` (8-bit RGBA without gaps, straight colour) to
// each side in `sides` with the named filter ("LANCZOS", "BICUBIC",
// "BILINEAR", "BOX"), done on premultiplied RGBA (mode 'RGBa'). One
// premultiplied result per side; empty when Python or Pillow failed.
inline std::vector<std::vector<std::uint8_t>> pillowResize(const BitmapImageRep& bitmap,
                                                           const std::vector<int>& sides,
                                                           const std::string& filter = "LANCZOS") {
  TempDir dir;
  writeFile(
      dir / "source.rgba",
      std::vector<std::uint8_t>(bitmap.bitmapData(), bitmap.bitmapData() + bitmap.planeSize()));
  std::string sideList;
  for (int side : sides) {
    if (!sideList.empty()) sideList.push_back(',');
    sideList.append(std::to_string(side));
  }
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
      "src = Image.frombytes('RGBA', (w, h), open('source.rgba', 'rb').read()).convert('RGBa')\n"
      "for s in sys.argv[3].split(','):\n"
      "    s = int(s)\n"
      "    out = src.resize((s, s), getattr(Image, sys.argv[4]))\n"
      "    open('out%d.rgba' % s, 'wb').write(out.tobytes())\n";
  const CommandResult result = runPython(
      script,
      {std::to_string(bitmap.pixelsWide()), std::to_string(bitmap.pixelsHigh()), sideList, filter},
      dir.path());
  if (result.status != 0) return {};
  std::vector<std::vector<std::uint8_t>> outs;
  for (int side : sides) outs.push_back(readFile(dir / ("out" + std::to_string(side) + ".rgba")));
  return outs;
}

}  // namespace glyphmint::testing
