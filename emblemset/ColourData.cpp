// Colour converters: 32-bit ARGB data (colour no longer premultiplied) and
// 8-bit indexed data through the system palette, looked up from the same
// un-premultiplied colour.
#include <array>
#include <cstring>

#include "emblemset/EmblemsetInternals.h"
#include "platform/icons/SystemPalette.h"
#include "platform/log/NSLog.h"

namespace glyphmint {

namespace {

// Un-premultiplied colour for every (alpha, sample) pair. Each entry is the
// sample times the single-precision scale 255 / alpha, truncated toward zero,
// exactly as computed pixel by pixel (so 7 * (255 / 7.0f) gives 254), and
// clamped to 255 where a sample above its alpha would overflow the byte.
struct UnpremultiplyTable {
  std::array<std::array<std::uint8_t, 256>, 256> value{};
  UnpremultiplyTable() {
    for (std::size_t alpha = 1; alpha < 256; ++alpha) {
      const float scale = 255.0f / float(alpha);
      for (std::size_t sample = 0; sample < 256; ++sample) {
        const float product = float(sample) * scale;
        const int truncated = int(product);
        value[alpha][sample] = std::uint8_t(truncated > 255 ? 255 : truncated);
      }
    }
  }
};

const UnpremultiplyTable& SharedUnpremultiplyTable() {
  static const UnpremultiplyTable table;
  return table;
}

// The layout checks shared by both colour converters; true when the bitmap
// may be converted. `name` begins every message.
bool AcceptColourLayout(const BitmapShape& layout, const std::uint8_t* pixels,
                        std::int32_t requiredPixelSize, const char* name) {
  if (layout.pixelsWide != requiredPixelSize || layout.pixelsHigh != requiredPixelSize)
    return false;
  if (layout.isPlanar) {
    NSLog("%s returning NULL due to isPlanar == YES", name);
    return false;
  }
  if (layout.bitsPerSample != 8) {
    NSLog("%s returning NULL due to bitsPerSample == %d", name, layout.bitsPerSample);
    return false;
  }
  const bool rgba = layout.samplesPerPixel == 4 && layout.bitsPerPixel == 32;
  const bool rgb = layout.samplesPerPixel == 3 && layout.bitsPerPixel == 24;
  if (!rgba && !rgb) {
    NSLog("%s returning NULL due to samplesPerPixel == %d, bitsPerPixel == %d", name,
          layout.samplesPerPixel, layout.bitsPerPixel);
    return false;
  }
  return pixels != nullptr;
}

}  // namespace

namespace {

// The 32-bit data in either byte order: alpha first (the raw form of the
// colour elements) or last (the PNG elements' pixels).
template <bool kAlphaFirst>
Handle StraightColourFrom(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize) {
  const BitmapShape layout = bitmap.shape();
  const std::uint8_t* const pixels = bitmap.bitmapData();
  if (!AcceptColourLayout(layout, pixels, requiredPixelSize,
                          "get32BitDataFromBitmapImageRep:requiredPixelSize:"))
    return {};

  const int width = layout.pixelsWide;
  const int height = layout.pixelsHigh;
  Handle result = NewHandle(std::size_t(width) * std::size_t(height) * 4);
  if (!result) return {};

  constexpr int a = kAlphaFirst ? 0 : 3, c = kAlphaFirst ? 1 : 0;
  std::uint8_t* out = result.data();
  if (layout.bitsPerPixel == 32) {
    const auto& table = SharedUnpremultiplyTable().value;
    for (int r = 0; r < height; ++r) {
      const std::uint8_t* in = pixels + layout.rowOffset(r);
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        const std::uint8_t alpha = in[3];
        const auto& scaled = table[alpha];  // all zeros for alpha 0
        out[a] = alpha;
        out[c] = scaled[in[0]];
        out[c + 1] = scaled[in[1]];
        out[c + 2] = scaled[in[2]];
      }
    }
  } else {
    for (int r = 0; r < height; ++r) {
      const std::uint8_t* in = pixels + layout.rowOffset(r);
      for (int x = 0; x < width; ++x, in += 3, out += 4) {
        out[a] = 255;
        out[c] = in[0];
        out[c + 1] = in[1];
        out[c + 2] = in[2];
      }
    }
  }
  return result;
}

}  // namespace

Handle get32BitDataFromBitmapImageRep(const BitmapImageRep& bitmap,
                                      std::int32_t requiredPixelSize) {
  return StraightColourFrom<true>(bitmap, requiredPixelSize);
}

Handle get32BitRGBADataFromBitmapImageRep(const BitmapImageRep& bitmap,
                                          std::int32_t requiredPixelSize) {
  return StraightColourFrom<false>(bitmap, requiredPixelSize);
}

Handle get8BitDataFromBitmapImageRep(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize) {
  const BitmapShape layout = bitmap.shape();
  const std::uint8_t* const pixels = bitmap.bitmapData();
  if (!AcceptColourLayout(layout, pixels, requiredPixelSize,
                          "get8BitDataFromBitmapImageRep:requiredPixelSize:"))
    return {};

  const int width = layout.pixelsWide;
  const int height = layout.pixelsHigh;
  Handle result = NewHandle(std::size_t(width) * std::size_t(height));
  if (!result) return {};

  CGPaletteRef palette = CGPaletteCreateDefaultColorPalette();
  const auto& table = SharedUnpremultiplyTable().value;
  const int step = layout.bitsPerPixel / 8;
  std::uint8_t* out = result.data();
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* in = pixels + layout.rowOffset(r);
    for (int x = 0; x < width; ++x, in += step) {
      // The colour the pixel shows, as the 32-bit data stores it: looked up
      // premultiplied, a faint edge pixel would come out near black and draw
      // a dark outline through the mask.
      std::uint8_t red = in[0], green = in[1], blue = in[2];
      if (step == 4) {
        const auto& scaled = table[in[3]];  // all zeros for alpha 0
        red = scaled[red], green = scaled[green], blue = scaled[blue];
      }
      const CGDeviceColor colour{float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f};
      *out++ = std::uint8_t(CGPaletteGetIndexForColor(palette, colour) & 0xFF);
    }
  }
  CGPaletteRelease(palette);
  return result;
}

}  // namespace glyphmint
