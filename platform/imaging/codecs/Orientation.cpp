#include "platform/imaging/codecs/Orientation.h"

#include <cstring>

#include "platform/core/BytesAndSizes.h"
#include "platform/imaging/codecs/CodecSupport.h"

namespace glyphmint::codecs {

// APP1 Exif payload:
//   0   "Exif\0\0"
//   6   TIFF header: "II" or "MM", 42, offset of IFD0 (from the TIFF header)
//       IFD0: entry count (2), entries of 12 bytes: tag, type, count, value
// Orientation is tag 0x0112, type SHORT, count 1, its value in the first two
// bytes of the value field.
int ReadExifOrientation(std::span<const std::uint8_t> app1) {
  if (app1.size() < 6 + 8 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return 1;
  const std::span<const std::uint8_t> tiff = app1.subspan(6);
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [little](const std::uint8_t* p) { return little ? LoadLE16(p) : LoadBE16(p); };
  auto u32 = [little](const std::uint8_t* p) { return little ? LoadLE32(p) : LoadBE32(p); };
  if (u16(tiff.data() + 2) != 42) return 1;

  const std::uint32_t ifd = u32(tiff.data() + 4);
  if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
  const std::size_t count = u16(tiff.data() + ifd);
  const std::size_t fits = (tiff.size() - ifd - 2) / 12;
  for (std::size_t i = 0; i < count && i < fits; ++i) {
    const std::uint8_t* entry = tiff.data() + ifd + 2 + i * 12;
    if (u16(entry) != 0x0112) continue;
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    const int value = u16(entry + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

void PlaceOrientedRow(const std::uint8_t* row, int y, int storedWidth, int storedHeight,
                      int orientation, std::uint8_t* upright) {
  const std::ptrdiff_t w = storedWidth, h = storedHeight;
  // Stored pixel (x, y) lands at upright pixel index start + x * step. The
  // upright width is w for 1 to 4 and h for 5 to 8.
  std::ptrdiff_t start = y * w, step = 1;
  switch (orientation) {
    case 2:
      start = y * w + w - 1, step = -1;
      break;  // (w-1-x, y)
    case 3:
      start = (h - 1 - y) * w + w - 1, step = -1;
      break;  // (w-1-x, h-1-y)
    case 4:
      start = (h - 1 - y) * w, step = 1;
      break;  // (x, h-1-y)
    case 5:
      start = y, step = h;
      break;  // (y, x)
    case 6:
      start = h - 1 - y, step = h;
      break;  // (h-1-y, x)
    case 7:
      start = (w - 1) * h + h - 1 - y, step = -h;
      break;  // (h-1-y, w-1-x)
    case 8:
      start = (w - 1) * h + y, step = -h;
      break;  // (y, w-1-x)
    default:
      break;  // (x, y)
  }
  if (step == 1) {
    std::memcpy(upright + start * 4, row, std::size_t(w) * 4);
    return;
  }
  std::ptrdiff_t at = start;
  for (std::ptrdiff_t x = 0; x < w; ++x, at += step) std::memcpy(upright + at * 4, row + x * 4, 4);
}

}  // namespace glyphmint::codecs
