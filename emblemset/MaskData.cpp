// Mask converters: the 8-bit opacity mask and the 1-bit icon with its mask.
#include <cstring>

#include "emblemset/EmblemsetInternals.h"
#include "platform/log/NSLog.h"

namespace glyphmint {

// Opacity is the alpha byte of a 32-bit pixel, 255 for a 24-bit one, and the lone sample of an
// 8-bit one, taken as it is. The result has no row padding. A wrong size, absent pixels or lack of
// memory give null without a log line.
Handle get8BitMaskFromBitmapImageRep(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize) {
  const BitmapShape layout = bitmap.shape();
  const std::uint8_t* const pixels = bitmap.bitmapData();
  if (layout.pixelsWide != requiredPixelSize || layout.pixelsHigh != requiredPixelSize) return {};
  // The loops below walk one interleaved buffer; in a planar bitmap the alpha would lie in a
  // separate plane.
  if (layout.isPlanar) {
    NSLog("get8BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to isPlanar == YES");
    return {};
  }
  if (layout.bitsPerSample != 8) {
    NSLog(
        "get8BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to bitsPerSample == "
        "%d",
        layout.bitsPerSample);
    return {};
  }
  // Samples and bits are tested together, so three samples padded to 32 bits are refused: their
  // fourth byte is not alpha.
  const bool accepted = (layout.samplesPerPixel == 4 && layout.bitsPerPixel == 32) ||
                        (layout.samplesPerPixel == 3 && layout.bitsPerPixel == 24) ||
                        (layout.samplesPerPixel == 1 && layout.bitsPerPixel == 8);
  if (!accepted) {
    NSLog(
        "get8BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to samplesPerPixel == "
        "%d, "
        "bitsPerPixel == %d",
        layout.samplesPerPixel, layout.bitsPerPixel);
    return {};
  }
  if (!pixels) return {};

  const int width = layout.pixelsWide;
  const int height = layout.pixelsHigh;
  // The sides are widened before multiplying, so the product is not formed in int. A side of 128
  // gives 16384 bytes.
  Handle result = NewHandle(std::size_t(width) * std::size_t(height));
  if (!result) return {};

  std::uint8_t* out = result.data();
  // No default is needed, as the test above lets only these three depths through.
  switch (layout.bitsPerPixel) {
    case 32:
      for (int r = 0; r < height; ++r) {
        // Alpha is the fourth byte of each pixel. Each row starts from its own offset because
        // source rows may be padded, while the output runs on without gaps.
        const std::uint8_t* in = pixels + layout.rowOffset(r) + 3;
        for (int x = 0; x < width; ++x, in += 4) *out++ = *in;
      }
      break;
    case 24:  // no alpha: opaque everywhere, the pixels need not be read
      std::memset(out, 255, result.size());
      break;
    case 8:
      for (int r = 0; r < height; ++r, out += width)
        std::memcpy(out, pixels + layout.rowOffset(r), std::size_t(width));
      break;
  }
  return result;
}

// A pixel's bit is set for any non-zero alpha or grey, so an alpha of 1 counts as much as 255 and
// colour is ignored. One-bit bitmaps are taken too, with their bits unchanged.
Handle get1BitMaskFromBitmapImageRep(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize) {
  const BitmapShape layout = bitmap.shape();
  const std::uint8_t* const pixels = bitmap.bitmapData();
  if (layout.pixelsWide != requiredPixelSize || layout.pixelsHigh != requiredPixelSize) return {};
  if (layout.isPlanar) {
    NSLog("get1BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to isPlanar == YES");
    return {};
  }
  const int bpp = layout.bitsPerPixel, spp = layout.samplesPerPixel, bps = layout.bitsPerSample;
  const bool accepted = (bpp == 1 && spp == 1 && bps == 1) || (bpp == 8 && spp == 1 && bps == 8) ||
                        (bpp == 24 && spp == 3 && bps == 8) || (bpp == 32 && spp == 4 && bps == 8);
  if (!accepted) {
    NSLog(
        "get1BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to bitsPerPixel == "
        "%d, "
        "samplesPerPixel== %d, bitsPerSample == %d",
        bpp, spp, bps);
    return {};
  }
  // Rows of whole bytes only: a side that is not a multiple of 8 has no
  // layout in this element and would read past the end of each row.
  if (requiredPixelSize % 8 != 0 || !pixels) return {};

  const int width = layout.pixelsWide;
  const int height = layout.pixelsHigh;
  // The division is exact because the side is a multiple of 8. A side of 32 gives 128 bytes a
  // plane, 256 in all.
  const std::size_t planeBytes = std::size_t(width) * std::size_t(height) / 8;
  Handle result = NewHandle(planeBytes * 2);
  if (!result) return {};

  std::uint8_t* out = result.data();
  const int rowBytes = width / 8;
  switch (bpp) {
    case 32:
    case 8: {
      const int step = bpp / 8;
      const int offset = bpp == 32 ? 3 : 0;  // the alpha byte, or the grey byte
      for (int r = 0; r < height; ++r) {
        const std::uint8_t* in = pixels + layout.rowOffset(r) + offset;
        for (int group = 0; group < rowBytes; ++group) {
          // The leftmost pixel ends in the highest bit: samples 0, 5, 0, 0, 0, 0, 0, 255 give
          // binary 01000001, or 0x41.
          std::uint8_t bits = 0;
          for (int bit = 0; bit < 8; ++bit, in += step)
            bits = std::uint8_t((bits << 1) | (*in != 0));
          *out++ = bits;
        }
      }
      break;
    }
    case 24:  // opaque everywhere: both planes all set
      std::memset(result.data(), 0xFF, result.size());
      break;
    case 1:
      // The rows are already packed, so only their whole bytes are copied and any source padding
      // is left behind.
      for (int r = 0; r < height; ++r, out += rowBytes)
        std::memcpy(out, pixels + layout.rowOffset(r), std::size_t(rowBytes));
      break;
  }
  // The mask plane is the icon plane again.
  std::memcpy(result.data() + planeBytes, result.data(), planeBytes);
  return result;
}

}  // namespace glyphmint
