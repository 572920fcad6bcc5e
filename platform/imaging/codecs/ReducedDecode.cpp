/*
 * Shrinks RGBA pictures by averaging square boxes of pixels, picks the box size, and turns
 * finished bitmaps upright. Rows enter through row and commit, or straight from a caller's buffer,
 * and are added to alpha-weighted integer sums; emitBand divides those sums into output pixels.
 * With sequential rows the sums cover one band, which is written out when the first row of another
 * band arrives, the last one by finish. In any other order the sums cover the whole reduced
 * picture and finish writes it all. The order is start, rows, finish; with factor 1 the sums are
 * bypassed.
 */
#include "platform/imaging/codecs/ReducedDecode.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/Orientation.h"

namespace glyphmint::codecs {
namespace {

// Rows up to this wide are gathered per column (a vector loop over the row,
// boxes summed once per band); wider ones per box directly.
constexpr int kMaxColumnSumsWidth = 1 << 16;

// Adds each pixel's colour weighted by its alpha, and the alpha, to the four
// sums of its column.
void AddToColumnSums(const std::uint8_t* rgba, std::uint32_t* sums, std::size_t width) {
  // Declared outside the conditional part so that the plain loop below picks up where the vector
  // loop stops: the last zero to three pixels, or the whole row without SSE2.
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Multipliers: alpha for the colour lanes, 1 for the alpha lane itself.
  const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i alphaLane = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + x * 4));
    for (int half = 0; half < 2; ++half) {
      const __m128i wide = half ? _mm_unpackhi_epi8(pixels, zero) : _mm_unpacklo_epi8(pixels, zero);
      // Selector 0xFF copies lane 3, the alpha, over all four lanes of each of the two pixels.
      const __m128i alphas = _mm_shufflehi_epi16(_mm_shufflelo_epi16(wide, 0xFF), 0xFF);
      const __m128i weights = _mm_or_si128(_mm_and_si128(alphas, colourLanes), alphaLane);
      // Each product is at most 255 × 255: exact in 16 bits.
      const __m128i products = _mm_mullo_epi16(wide, weights);
      __m128i* at = reinterpret_cast<__m128i*>(sums + (x + std::size_t(half) * 2) * 4);
      // Unpacking against zero widens the products as unsigned values, which matters because 255 ×
      // 255 = 65025 would be negative as a signed 16-bit number.
      _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_unpacklo_epi16(products, zero)));
      _mm_storeu_si128(at + 1,
                       _mm_add_epi32(_mm_loadu_si128(at + 1), _mm_unpackhi_epi16(products, zero)));
    }
  }
#endif
  for (; x < width; ++x) {
    const std::uint8_t* p = rgba + x * 4;
    const std::uint32_t alpha = p[3];
    std::uint32_t* s = sums + x * 4;
    s[0] += p[0] * alpha, s[1] += p[1] * alpha, s[2] += p[2] * alpha, s[3] += alpha;
  }
}

// sum / divisor rounded to nearest, through one reciprocal per pixel: both
// below 2^32, so the quotient's error is far below the smallest fraction
// (1 / divisor) that could carry it across an integer.
inline std::uint8_t RoundedQuotient(std::uint32_t sum, std::uint32_t half, double reciprocal) {
  // The cast truncates, so an exact integer that the rounded reciprocal left a hair too low would
  // lose one; the tiny addend lifts it back. The 32-bit addition cannot wrap: at factor 256 a
  // colour sum is at most 65536 × 65025 = 4261478400, and half the alpha sum adds at most 8355840,
  // still below 2^32.
  return std::uint8_t(double(sum + half) * reciprocal + 0x1p-30);
}

}  // namespace

int ReductionFactor(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
  if (limits.neededSide == 0) return 1;
  const std::uint64_t larger = std::max(width, height);
  // For 4000 × 3000 and a needed side of 512 this is 4000 / 1024 = 3, leaving a larger side of
  // 1334. A picture already smaller than twice the needed side gives 0, which the clamp turns into
  // 1.
  const std::uint64_t factor = larger / (2 * std::uint64_t(limits.neededSide));
  return int(std::clamp<std::uint64_t>(factor, 1, kMaxReductionFactor));
}

void RecordFullSize(BitmapImageRep& bitmap, int fullWidth, int fullHeight) {
  bitmap.setNativePixelSize(fullWidth, fullHeight);
  bitmap.setSize({float(fullWidth), float(fullHeight)});
}

std::shared_ptr<BitmapImageRep> TurnUpright(const BitmapImageRep& stored, int orientation) {
  const int width = stored.pixelsWide(), height = stored.pixelsHigh();
  const bool swap = SwapsSides(orientation);
  auto upright = MakeOutputBitmap(swap ? height : width, swap ? width : height);
  if (!upright) return nullptr;
  const std::uint8_t* rows = stored.bitmapData();
  for (int y = 0; y < height; ++y)
    PlaceOrientedRow(rows + std::size_t(y) * std::size_t(stored.bytesPerRow()), y, width, height,
                     orientation, upright->bitmapData());
  // The full size comes from the stored native size, not from the pixel counts: a 4000 × 3000
  // picture reduced to 1334 × 1000 and turned on its side becomes 1000 × 1334 with native size
  // 3000 × 4000.
  const int fullWidth = stored.nativePixelsWide(), fullHeight = stored.nativePixelsHigh();
  RecordFullSize(*upright, swap ? fullHeight : fullWidth, swap ? fullWidth : fullHeight);
  return upright;
}

bool RowReducer::start(int width, int height, int factor, bool sequential) {
  // Dropped first, so that finish returns null after any failed start, even on a reused reducer.
  bitmap_.reset();
  if (width <= 0 || height <= 0 || factor < 1 || factor > kMaxReductionFactor) return false;
  width_ = width, height_ = height, factor_ = factor, sequential_ = sequential;
  // Rounded up so that leftover columns get a box of their own: width 1000 at factor 3 gives 334,
  // the last box one column wide. The 64-bit sum keeps a width near the int limit from
  // overflowing.
  reducedWidth_ = int((std::int64_t(width) + factor - 1) / factor);
  reducedHeight_ = int((std::int64_t(height) + factor - 1) / factor);
  pendingBand_ = -1;
  columnSums_ = sequential && width <= kMaxColumnSumsWidth;
  try {
    if (factor > 1) {
      scratch_.assign(std::size_t(width) * 4, 0);
      // Rows in any order can touch any band at any time, so each band needs its own sums until
      // finish.
      const std::size_t bands = sequential ? 1 : std::size_t(reducedHeight_);
      const std::size_t columns = std::size_t(columnSums_ ? width : reducedWidth_);
      sums_.assign(bands * columns * 4, 0);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  bitmap_ = MakeOutputBitmap(reducedWidth_, reducedHeight_);
  return bitmap_ != nullptr;
}

std::uint8_t* RowReducer::row(int y) {
  if (factor_ == 1) return bitmap_->bitmapData() + std::size_t(y) * std::size_t(width_) * 4;
  // Every call returns the same buffer, so a row has to be committed before the next one is filled
  // in.
  return scratch_.data();
}

// Adds one row to the sums of its band: alpha, and each colour weighted by
// alpha, per reduced pixel.
void RowReducer::addRow(const std::uint8_t* rgba, std::uint32_t* sums) const {
  const int factor = factor_;
  for (int x0 = 0, cell = 0; x0 < width_; x0 += factor, ++cell) {
    // The last box stops at the picture's edge: width 10 at factor 4 gives boxes of 4, 4 and 2
    // columns.
    const int end = std::min(width_, x0 + factor);
    std::uint32_t r = 0, g = 0, b = 0, a = 0;
    for (int x = x0; x < end; ++x) {
      const std::uint8_t* p = rgba + std::size_t(x) * 4;
      const std::uint32_t alpha = p[3];
      r += p[0] * alpha, g += p[1] * alpha, b += p[2] * alpha, a += alpha;
    }
    std::uint32_t* s = sums + std::size_t(cell) * 4;
    s[0] += r, s[1] += g, s[2] += b, s[3] += a;
  }
}

void RowReducer::commit(int y) {
  if (factor_ > 1) commitRow(y, scratch_.data());
}

void RowReducer::commitRow(int y, const std::uint8_t* rgba) {
  if (factor_ == 1 || y < 0 || y >= height_) return;
  const int band = y / factor_;
  if (sequential_) {
    if (band != pendingBand_) {
      // At factor 4, row 4 is the first of band 1 and writes out band 0. This must precede the
      // clearing, which wipes the sums emitBand reads; a row from an earlier band arriving late
      // would overwrite that band's finished pixels.
      if (pendingBand_ >= 0) emitBand(pendingBand_);
      std::fill(sums_.begin(), sums_.end(), 0u);
      pendingBand_ = band;
    }
    if (columnSums_)
      AddToColumnSums(rgba, sums_.data(), std::size_t(width_));
    else
      addRow(rgba, sums_.data());
  } else {
    addRow(rgba, sums_.data() + std::size_t(band) * std::size_t(reducedWidth_) * 4);
  }
}

void RowReducer::commitPixels(int y, const std::uint8_t* rgba, int first, int step, int count) {
  // Sequential mode is refused because its sums hold a single band, while the offset below is for
  // all of them.
  if (factor_ == 1 || sequential_ || y < 0 || y >= height_ || first < 0 || step < 1) return;
  std::uint32_t* sums = sums_.data() + std::size_t(y / factor_) * std::size_t(reducedWidth_) * 4;
  for (int i = 0, x = first; i < count && x < width_; ++i, x += step) {
    const std::uint8_t* p = rgba + std::size_t(i) * 4;
    const std::uint32_t alpha = p[3];
    // The source pixels are packed one after another while x strides over the picture: first 4 and
    // step 8 at factor 4 feed cells 1, 3, 5 and so on.
    std::uint32_t* s = sums + std::size_t(x / factor_) * 4;
    s[0] += p[0] * alpha, s[1] += p[1] * alpha, s[2] += p[2] * alpha, s[3] += alpha;
  }
}

// Turns the sums of one band into reduced pixels. Every box counts all its
// pixels, delivered or not: those never delivered are transparent.
void RowReducer::emitBand(int band) {
  const std::uint32_t* sums =
      sums_.data() + (sequential_ ? 0 : std::size_t(band) * std::size_t(reducedWidth_) * 4);
  std::uint8_t* out = bitmap_->bitmapData() + std::size_t(band) * std::size_t(reducedWidth_) * 4;
  // The bottom band may be short: height 10 at factor 4 leaves 2 rows for band 2.
  const int rows = std::min(factor_, height_ - band * factor_);
  const std::uint32_t fullCount = std::uint32_t(rows * factor_);
  const double fullReciprocal = 1.0 / double(fullCount);
  for (int cell = 0; cell < reducedWidth_; ++cell, out += 4) {
    const int columns = std::min(factor_, width_ - cell * factor_);
    std::uint32_t r = 0, g = 0, b = 0, alpha = 0;
    if (columnSums_) {
      // Here the columns of a box are folded together, once per band; the pointer runs on through
      // the row, so the next cell starts at its own first column.
      for (int i = 0; i < columns; ++i, sums += 4)
        r += sums[0], g += sums[1], b += sums[2], alpha += sums[3];
    } else {
      r = sums[0], g = sums[1], b = sums[2], alpha = sums[3];
      sums += 4;
    }
    const std::uint32_t count = std::uint32_t(rows * columns);
    // Alpha is averaged over the box's pixels, colour over its alpha. One opaque pixel of red 200
    // among three transparent ones gives alpha (255 + 2) / 4 = 64 and red (51000 + 127) / 255 =
    // 200, not darkened by its neighbours.
    out[3] = RoundedQuotient(alpha, count / 2,
                             count == fullCount ? fullReciprocal : 1.0 / double(count));
    if (alpha == 0) continue;  // transparent black, as the bitmap starts
    const double reciprocal = 1.0 / double(alpha);
    const std::uint32_t half = alpha / 2;
    out[0] = RoundedQuotient(r, half, reciprocal);
    out[1] = RoundedQuotient(g, half, reciprocal);
    out[2] = RoundedQuotient(b, half, reciprocal);
  }
}

std::shared_ptr<BitmapImageRep> RowReducer::finish() {
  if (!bitmap_) return nullptr;
  if (factor_ > 1) {
    if (sequential_) {
      // No later row comes to push out the last band, so it is written here; -1 means no row
      // arrived and the bitmap stays as it was made.
      if (pendingBand_ >= 0) emitBand(pendingBand_);
    } else {
      for (int band = 0; band < reducedHeight_; ++band) emitBand(band);
    }
    RecordFullSize(*bitmap_, width_, height_);
  }
  // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
  std::vector<std::uint8_t>().swap(scratch_);
  std::vector<std::uint32_t>().swap(sums_);
  // Moving leaves the member null: a second finish returns null, and start has to run again before
  // more rows are delivered.
  return std::move(bitmap_);
}

}  // namespace glyphmint::codecs
