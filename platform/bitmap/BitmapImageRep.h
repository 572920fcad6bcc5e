// A bitmap representation with the eight layout properties that the icon
// converters read. It can hold every layout they meet: 1-bit, 8-bit grey,
// grey + alpha, RGB, RGBA (premultiplied or not), 16 bits per sample, planar,
// and rows with spare bytes at their end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bitmap/ImageRep.h"

namespace glyphmint {

// Bitmap format flags.
enum : unsigned {
  NSAlphaFirstBitmapFormat = 1,
  NSAlphaNonpremultipliedBitmapFormat = 2,
  NSFloatingPointSamplesBitmapFormat = 4,
};

// The colour spaces a bitmap's samples are in. Bitmaps are described and
// made with a colour space name (the form the public layout keeps); code that
// tests a colour space compares these instead of strings.
enum class ColourSpace : std::uint8_t {
  deviceRGB,    // red, green and blue samples, then alpha
  deviceWhite,  // one grey sample (0 is black), then alpha
  other,        // any other name, which the bitmap keeps as given
};

inline constexpr std::string_view NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";
inline constexpr std::string_view NSDeviceWhiteColorSpace = "NSDeviceWhiteColorSpace";

// The colour space a name stands for: `other` for every name but the two
// above, matched exactly.
constexpr ColourSpace ColourSpaceNamed(std::string_view name) noexcept {
  if (name == NSDeviceRGBColorSpace) return ColourSpace::deviceRGB;
  if (name == NSDeviceWhiteColorSpace) return ColourSpace::deviceWhite;
  return ColourSpace::other;
}

// The name of a colour space; empty for `other`, which has no one name.
constexpr std::string_view ColourSpaceName(ColourSpace space) noexcept {
  switch (space) {
    case ColourSpace::deviceRGB:
      return NSDeviceRGBColorSpace;
    case ColourSpace::deviceWhite:
      return NSDeviceWhiteColorSpace;
    case ColourSpace::other:
      break;
  }
  return {};
}

// Largest bitmap that may be made, in pixels: well inside this machine's
// memory at 4 bytes a pixel plus the working copies of drawing.
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t(1) << 28;

// A bitmap's layout, field by field: the description a new bitmap is made
// from, and the one an existing bitmap gives (`BitmapImageRep::shape()`, with
// every field worked out), so that code reading a bitmap takes its layout in
// one piece. The defaults make meshed 8-bit RGBA, alpha last and
// premultiplied, rows without gaps.
struct BitmapShape {
  int pixelsWide = 0;
  int pixelsHigh = 0;
  int bitsPerSample = 8;
  int samplesPerPixel = 4;
  bool hasAlpha = true;
  bool isPlanar = false;
  std::string_view colorSpaceName = NSDeviceRGBColorSpace;
  unsigned bitmapFormat = 0;
  // 0: rows without gaps.
  int bytesPerRow = 0;
  // 0: bitsPerSample × samplesPerPixel (meshed) or bitsPerSample (planar).
  int bitsPerPixel = 0;

  ColourSpace colourSpace() const noexcept { return ColourSpaceNamed(colorSpaceName); }

  // Where stored row `row` begins, in bytes from the start of its plane.
  std::ptrdiff_t rowOffset(int row) const { return std::ptrdiff_t(row) * bytesPerRow; }
};

class GLYPHMINT_API BitmapImageRep final : public ImageRep {
 public:
  // Makes a bitmap of `shape` owning its pixel memory (zeroed). `planes` may
  // be null, or point to one address per plane (one for meshed data) whose
  // bytes are copied in. Null when the layout is inconsistent, too large, or
  // memory cannot be had.
  [[nodiscard]] static std::shared_ptr<BitmapImageRep> make(
      const BitmapShape& shape, const std::uint8_t* const* planes = nullptr);
  // The same with the shape's fields as arguments, in the order above: a thin
  // entry for programs written with this form. The library's own code passes
  // a shape, naming only what differs from the defaults.
  [[nodiscard]] static std::shared_ptr<BitmapImageRep> initWithBitmapDataPlanes(
      const std::uint8_t* const* planes, int pixelsWide, int pixelsHigh, int bitsPerSample,
      int samplesPerPixel, bool hasAlpha, bool isPlanar, std::string_view colorSpaceName,
      unsigned bitmapFormat, int bytesPerRow, int bitsPerPixel);

  // The pixels of `rect` of the focused drawing target in the captured layout:
  // RGBA, 8 bits per sample, colour premultiplied by alpha, rows without gaps,
  // top row first. Null when nothing is focused or memory cannot be had.
  [[nodiscard]] static std::shared_ptr<BitmapImageRep> initWithFocusedViewRect(Rect rect);

  // Shorthand for decoders: an 8-bit RGBA bitmap without gaps, alpha last,
  // premultiplied or not; logical size equal to the pixel size.
  [[nodiscard]] static std::shared_ptr<BitmapImageRep> makeRGBA8(int width, int height,
                                                                 bool premultiplied);

  bool isBitmap() const override { return true; }
  std::shared_ptr<ImageRep> copy() const override;

  int pixelsWide() const { return pixelsWide_; }
  int pixelsHigh() const { return pixelsHigh_; }
  int bitsPerSample() const { return bitsPerSample_; }
  int samplesPerPixel() const { return samplesPerPixel_; }
  int bitsPerPixel() const { return bitsPerPixel_; }
  bool isPlanar() const { return isPlanar_; }
  int bytesPerRow() const { return bytesPerRow_; }
  bool hasAlpha() const { return hasAlpha_; }
  unsigned bitmapFormat() const { return bitmapFormat_; }
  const std::string& colorSpaceName() const { return colorSpaceName_; }
  ColourSpace colourSpace() const noexcept { return ColourSpaceNamed(colorSpaceName_); }
  int numberOfPlanes() const { return isPlanar_ ? samplesPerPixel_ : 1; }

  // The layout as one description, every field as the bitmap has it; making a
  // bitmap of it gives the same layout. The name of an `other` colour space
  // points into this bitmap.
  BitmapShape shape() const {
    return {.pixelsWide = pixelsWide_,
            .pixelsHigh = pixelsHigh_,
            .bitsPerSample = bitsPerSample_,
            .samplesPerPixel = samplesPerPixel_,
            .hasAlpha = hasAlpha_,
            .isPlanar = isPlanar_,
            .colorSpaceName = colourSpace() == ColourSpace::other
                                  ? std::string_view(colorSpaceName_)
                                  : ColourSpaceName(colourSpace()),
            .bitmapFormat = bitmapFormat_,
            .bytesPerRow = bytesPerRow_,
            .bitsPerPixel = bitsPerPixel_};
  }

  // The pixel size of the picture this bitmap holds. Larger than the stored
  // pixel size when a decoder read a big image at a reduced scale: geometry
  // (fitting into an icon square) is then worked out from the native size,
  // exactly as for the full-size image, while drawing reads the stored pixels.
  int nativePixelsWide() const { return nativeWide_ ? nativeWide_ : pixelsWide_; }
  int nativePixelsHigh() const { return nativeHigh_ ? nativeHigh_ : pixelsHigh_; }
  void setNativePixelSize(int wide, int high) {
    nativeWide_ = wide;
    nativeHigh_ = high;
  }

  // First byte of the first row (of the first plane when planar).
  std::uint8_t* bitmapData() { return planeData(0); }
  const std::uint8_t* bitmapData() const { return planeData(0); }
  std::uint8_t* planeData(int plane);
  const std::uint8_t* planeData(int plane) const;
  // Bytes in one plane: bytesPerRow × pixelsHigh.
  std::size_t planeSize() const { return std::size_t(bytesPerRow_) * std::size_t(pixelsHigh_); }

  // True for the layout the resampler reads directly: meshed 8-bit RGBA with
  // alpha last (premultiplied or not), or 8-bit RGB.
  bool isRGBA8() const;
  bool isRGB8() const;
  bool isPremultiplied() const { return !(bitmapFormat_ & NSAlphaNonpremultipliedBitmapFormat); }

 private:
  BitmapImageRep() = default;

  int pixelsWide_ = 0;
  int pixelsHigh_ = 0;
  int bitsPerSample_ = 0;
  int samplesPerPixel_ = 0;
  int bitsPerPixel_ = 0;
  bool isPlanar_ = false;
  int bytesPerRow_ = 0;
  bool hasAlpha_ = false;
  unsigned bitmapFormat_ = 0;
  // The name as given: the public accessor returns it. colourSpace() gives
  // the colour space it names.
  std::string colorSpaceName_;
  int nativeWide_ = 0;  // 0: the stored size
  int nativeHigh_ = 0;
  // All planes, one after another; shared between copies.
  std::shared_ptr<std::uint8_t[]> storage_;
};

}  // namespace glyphmint
