// The slow path of drawing: any bitmap layout read sample by sample into 8-bit
// RGBA. Rarely taken (decoders give 8-bit RGBA), so clarity over speed.
#include "platform/imaging/SourceConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glyphmint {

namespace {

struct SampleReader {
  int bitsPerSample;
  bool floatingPoint;

  // The sample whose first bit is `bitOffset` bits into `row`, scaled to 0..255.
  // Sub-byte samples are packed from the most significant bit down.
  std::uint8_t operator()(const std::uint8_t* row, std::size_t bitOffset) const {
    const std::uint8_t* at = row + bitOffset / 8;
    switch (bitsPerSample) {
      case 8:
        return *at;
      case 16: {
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return std::uint8_t((std::uint32_t(value) * 255 + 32767) / 65535);
      }
      case 32: {
        if (floatingPoint) {
          float value;
          std::memcpy(&value, at, sizeof value);
          if (!(value > 0)) return 0;
          return value >= 1 ? 255 : std::uint8_t(std::lround(value * 255.0f));
        }
        std::uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return std::uint8_t(value >> 24);
      }
      default: {  // 1, 2 or 4 bits
        const unsigned mask = (1u << bitsPerSample) - 1;
        const unsigned shift = 8 - unsigned(bitsPerSample) - unsigned(bitOffset % 8);
        return std::uint8_t(((*at >> shift) & mask) * 255 / mask);
      }
    }
  }
};

}  // namespace

std::shared_ptr<BitmapImageRep> ConvertToRGBA8(const BitmapImageRep& source) {
  const int bps = source.bitsPerSample();
  const bool floatingPoint = source.bitmapFormat() & NSFloatingPointSamplesBitmapFormat;
  const bool knownDepth =
      floatingPoint ? bps == 32
                    : (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16 || bps == 32);
  if (!knownDepth) return nullptr;
  const int colourSamples = source.samplesPerPixel() - (source.hasAlpha() ? 1 : 0);
  if (colourSamples != 1 && colourSamples != 3) return nullptr;
  if (!source.bitmapData()) return nullptr;

  const bool premultiplied = !source.hasAlpha() || source.isPremultiplied();
  auto converted =
      BitmapImageRep::makeRGBA8(source.pixelsWide(), source.pixelsHigh(), premultiplied);
  if (!converted) return nullptr;
  converted->setSize(source.size());

  // Position of each sample within a pixel: alpha first or last.
  const bool alphaFirst = source.hasAlpha() && (source.bitmapFormat() & NSAlphaFirstBitmapFormat);
  const int colourIndex = alphaFirst ? 1 : 0;
  const int alphaIndex = alphaFirst ? 0 : colourSamples;
  const SampleReader read{bps, floatingPoint};
  const bool planar = source.isPlanar();
  const std::size_t bitsPerPixel = std::size_t(planar ? bps : source.bitsPerPixel());

  // Every offset below stays inside its row: the bitmap's layout was checked
  // when it was made (bytesPerRow covers pixelsWide × bitsPerPixel bits, and
  // bitsPerPixel covers all samples of a meshed pixel).
  auto sampleAt = [&](int y, int x, int sample) -> std::uint8_t {
    const int plane = planar ? sample : 0;
    const std::uint8_t* row =
        source.planeData(plane) + std::size_t(y) * std::size_t(source.bytesPerRow());
    const std::size_t offset =
        std::size_t(x) * bitsPerPixel + (planar ? 0 : std::size_t(sample) * std::size_t(bps));
    return read(row, offset);
  };

  std::uint8_t* out = converted->bitmapData();
  for (int y = 0; y < source.pixelsHigh(); ++y) {
    std::uint8_t* pixel = out + std::size_t(y) * std::size_t(converted->bytesPerRow());
    for (int x = 0; x < source.pixelsWide(); ++x, pixel += 4) {
      if (colourSamples == 1) {
        pixel[0] = pixel[1] = pixel[2] = sampleAt(y, x, colourIndex);
      } else {
        for (int c = 0; c < 3; ++c) pixel[c] = sampleAt(y, x, colourIndex + c);
      }
      pixel[3] = source.hasAlpha() ? sampleAt(y, x, alphaIndex) : 255;
    }
  }
  return converted;
}

}  // namespace glyphmint
