// Writes the PNG files that the ic07 .. ic14 and icp4 .. icp6 elements hold:
// 8-bit RGBA, colour not premultiplied, one IDAT chunk of a zlib stream made by
// libdeflate (from 256 KiB of filtered rows up, as from 256 × 256, of slices
// of rows compressed apart and joined), each row's filter chosen by the
// fewest non-zero filtered bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/memory/Handle.h"

namespace glyphmint {

// Byte order of the pixels handed to the writer.
enum class PixelOrder {
  kARGB,  // the raw form of the colour elements
  kRGBA,
};

// How each row's filter is chosen.
enum class PngRowFilter {
  kFewestNonZero,  // of all five, the one with the fewest non-zero bytes
  kSmallestSum,    // of all five, the one with the smallest sum of absolute (signed) values
  kNone,
  kSub,
  kUp,
  kAverage,
  kPaeth,
};

struct PngWriteOptions {
  // libdeflate compression level, 1 (fastest) .. 12 (smallest). At 7 a 512
  // icon with gradients comes within 11% of libpng's size at level 9 (10%
  // in one piece rather than slices), in a tenth of its time; 8 and 9 take
  // 2 to 5 times as long as 7 for 5 to 7% less (bench/IconsBench.cpp).
  int compressionLevel = 7;
  PngRowFilter rowFilter = PngRowFilter::kFewestNonZero;
  // Most threads that filter rows (bands of rows, one per thread) and, in
  // images of 256 KiB of filtered rows and more, compress the slices of rows
  // (one slice per thread at a time). Each row's filtering depends only on it and the row
  // above, and the slices only on the image's size, so the file's bytes do
  // not depend on this.
  int threads = 1;
};

// A PNG file of `width` × `height` 8-bit pixels (four bytes each, rows
// `bytesPerRow` apart, top row first). Null when the size is out of range
// (1 .. 32768 on a side) or memory cannot be had.
Handle EncodePngRGBA(const std::uint8_t* pixels, PixelOrder order, int width, int height,
                     std::size_t bytesPerRow, const PngWriteOptions& options = {});

// Writes row `y` of an image, `width` RGBA pixels, to `out`. Called from any
// of the threads, for any row, more than once for some.
using PngRowSource = std::function<void(int y, std::uint8_t* out)>;

// The same file for an image whose rows `rows` makes as they are filtered,
// so that the image need not be held whole: the bytes are those of
// EncodePngRGBA on the rows it gives.
Handle EncodePngRows(const PngRowSource& rows, int width, int height,
                     const PngWriteOptions& options = {});

}  // namespace glyphmint
