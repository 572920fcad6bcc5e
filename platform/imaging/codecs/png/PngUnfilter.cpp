// The row filters, undone. RGBA rows use SSE2 (the x86-64 baseline): Up
// sixteen bytes at a time, Sub four pixels at a time by a prefix sum, and
// Average and Paeth one pixel at a time, since each depends on the pixel just
// made; two Paeth rows go side by side in one register. RGB rows go through
// the same per-pixel code with a fourth lane that is set to 255 on the way
// out, so they land in RGBA without a second pass; that lane's arithmetic
// never reaches the other three.

#include "platform/imaging/codecs/png/PngUnfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glyphmint::codecs {
namespace {

enum : unsigned { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The neighbour (left a, above b, above left c) closest to a + b - c; ties go
// to a, then b.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

#if defined(__SSE2__)

inline __m128i Load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Three bytes, the fourth lane zero: for the last RGB pixel of a row, which
// may be the last bytes of the buffer.
inline __m128i Load24(const std::uint8_t* p) {
  return _mm_cvtsi32_si128(std::int32_t(p[0] | (p[1] << 8) | (p[2] << 16)));
}

inline void Store32(std::uint8_t* p, __m128i v) {
  const std::int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Pixel x of the filtered row in the low four lanes. For RGB the fourth lane
// holds the next pixel's first byte (or zero); it is overwritten by alpha.
template <int kChannels>
inline __m128i LoadFiltered(const std::uint8_t* row, std::size_t x, std::size_t width) {
  if constexpr (kChannels == 4) {
    return Load32(row + 4 * x);
  } else {
    return x + 1 < width ? Load32(row + 3 * x) : Load24(row + 3 * x);
  }
}

template <int kChannels>
inline __m128i WithAlpha(__m128i pixel) {
  if constexpr (kChannels == 4) {
    return pixel;
  } else {
    return _mm_or_si128(pixel, _mm_cvtsi32_si128(std::int32_t(0xFF000000u)));
  }
}

// The same for two pixels in the low eight bytes.
template <int kChannels>
inline __m128i WithAlpha2(__m128i pixels) {
  if constexpr (kChannels == 4) {
    return pixels;
  } else {
    const std::int32_t alpha = std::int32_t(0xFF000000u);
    return _mm_or_si128(pixels, _mm_set_epi32(0, 0, alpha, alpha));
  }
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// mask ? yes : no, lane by lane.
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int kChannels>
void NoneRow(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  if constexpr (kChannels == 4) {
    std::memcpy(out, in, width * 4);
  } else {
    for (std::size_t x = 0; x < width; ++x)
      Store32(out + 4 * x, WithAlpha<3>(LoadFiltered<3>(in, x, width)));
  }
}

template <int kChannels>
void SubRow(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  __m128i left = _mm_setzero_si128();
  std::size_t x = 0;
  if constexpr (kChannels == 4) {
    // Four pixels at once: a prefix sum over the pixel lanes, plus the last
    // pixel of the previous group in every lane.
    for (; x + 4 <= width; x += 4) {
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
      d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
      d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
      d = _mm_add_epi8(d, left);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), d);
      left = _mm_shuffle_epi32(d, _MM_SHUFFLE(3, 3, 3, 3));
    }
  }
  for (; x < width; ++x) {
    left = WithAlpha<kChannels>(_mm_add_epi8(LoadFiltered<kChannels>(in, x, width), left));
    Store32(out + 4 * x, left);
  }
}

template <int kChannels>
void UpRow(const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
           std::size_t width) {
  std::size_t x = 0;
  if constexpr (kChannels == 4) {
    for (; x + 4 <= width; x += 4) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + 4 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_add_epi8(d, b));
    }
  }
  for (; x < width; ++x) {
    const __m128i d = LoadFiltered<kChannels>(in, x, width);
    Store32(out + 4 * x, WithAlpha<kChannels>(_mm_add_epi8(d, Load32(prior + 4 * x))));
  }
}

// Without a row above (the first row), the pixel above counts as zero.
template <int kChannels, bool kHasPrior>
void AverageRow(const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
                std::size_t width) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  for (std::size_t x = 0; x < width; ++x) {
    const __m128i above = kHasPrior ? Load32(prior + 4 * x) : _mm_setzero_si128();
    // floor((left + above) / 2): pavgb rounds up, so take the odd bit back.
    const __m128i average =
        _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), one));
    left = WithAlpha<kChannels>(_mm_add_epi8(LoadFiltered<kChannels>(in, x, width), average));
    Store32(out + 4 * x, left);
  }
}

// The Paeth prediction lane by lane on 16-bit samples, with p - a = b - c,
// p - b = a - c and p - c = (b - c) + (a - c).
inline __m128i PaethPredict(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pa = Abs16(bc);
  const __m128i pb = Abs16(ac);
  const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
  const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
  return Select(_mm_cmpeq_epi16(pa, smallest), a, Select(_mm_cmpeq_epi16(pb, smallest), b, c));
}

template <int kChannels>
void PaethRow(const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
              std::size_t width) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (std::size_t x = 0; x < width; ++x) {
    const __m128i b = _mm_unpacklo_epi8(Load32(prior + 4 * x), zero);
    const __m128i predicted = _mm_packus_epi16(PaethPredict(a, b, c), zero);
    const __m128i pixel =
        WithAlpha<kChannels>(_mm_add_epi8(LoadFiltered<kChannels>(in, x, width), predicted));
    Store32(out + 4 * x, pixel);
    a = _mm_unpacklo_epi8(pixel, zero);
    c = b;
  }
}

// Two Paeth rows at once, the lower one pixel behind: step x makes pixel x
// of row 0 in lanes 0-3 and pixel x - 1 of row 1 in lanes 4-7, whose
// neighbours above are the pixels of row 0 just made. The chain of dependent
// operations, which bounds a single row, then yields two pixels.
template <int kChannels>
void PaethRowPair(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prior,
                  std::uint8_t* out0, std::uint8_t* out1, std::size_t width) {
  const __m128i zero = _mm_setzero_si128();
  // Pixel 0 of row 0 has a = c = 0, which leaves b.
  const __m128i above0 = Load32(prior);
  const __m128i first =
      WithAlpha<kChannels>(_mm_add_epi8(LoadFiltered<kChannels>(in0, 0, width), above0));
  Store32(out0, first);
  // Lanes 0-3: row 0 at x - 1 (a) and row -1 at x - 1 (c); lanes 4-7: row 1
  // at x - 2 (a) and row 0 at x - 2 (c), zero left of the first pixel.
  __m128i a = _mm_unpacklo_epi8(first, zero);
  __m128i c = _mm_unpacklo_epi8(above0, zero);
  for (std::size_t x = 1; x <= width; ++x) {
    // At x == width only row 1's last pixel is left; there is no pixel above.
    const bool upper = x < width;
    const __m128i above = upper ? _mm_unpacklo_epi8(Load32(prior + 4 * x), zero) : zero;
    const __m128i b = _mm_unpacklo_epi64(above, a);
    const __m128i predicted = _mm_packus_epi16(PaethPredict(a, b, c), zero);
    const __m128i filtered =
        _mm_unpacklo_epi32(upper ? LoadFiltered<kChannels>(in0, x, width) : zero,
                           LoadFiltered<kChannels>(in1, x - 1, width));
    const __m128i pixels = WithAlpha2<kChannels>(_mm_add_epi8(filtered, predicted));
    if (upper) Store32(out0 + 4 * x, pixels);
    Store32(out1 + 4 * (x - 1), _mm_srli_si128(pixels, 4));
    a = _mm_unpacklo_epi8(pixels, zero);
    c = b;
  }
}

template <int kChannels>
void UnfilterToRgba(unsigned filter, const std::uint8_t* in, const std::uint8_t* prior,
                    std::uint8_t* out, std::size_t width) {
  switch (filter) {
    case kSub:
      return SubRow<kChannels>(in, out, width);
    case kUp:
      return UpRow<kChannels>(in, prior, out, width);
    case kAverage:
      if (prior) return AverageRow<kChannels, true>(in, prior, out, width);
      return AverageRow<kChannels, false>(in, nullptr, out, width);
    case kPaeth:
      return PaethRow<kChannels>(in, prior, out, width);
    default:
      return NoneRow<kChannels>(in, out, width);
  }
}

#endif  // __SSE2__

}  // namespace

void UnfilterRowToRgbaScalar(unsigned filter, const std::uint8_t* filtered,
                             const std::uint8_t* priorRgba, std::uint8_t* rgba, std::size_t width,
                             int channels) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* in = filtered + x * std::size_t(channels);
    std::uint8_t* out = rgba + x * 4;
    for (int i = 0; i < channels; ++i) {
      const int a = x ? out[i - 4] : 0;
      const int b = priorRgba ? priorRgba[x * 4 + std::size_t(i)] : 0;
      const int c = x && priorRgba ? priorRgba[x * 4 + std::size_t(i) - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case kSub:
          predicted = a;
          break;
        case kUp:
          predicted = b;
          break;
        case kAverage:
          predicted = (a + b) >> 1;
          break;
        case kPaeth:
          predicted = PaethPredictor(a, b, c);
          break;
        default:
          break;
      }
      out[i] = std::uint8_t(in[i] + predicted);
    }
    if (channels == 3) out[3] = 255;
  }
}

void UnfilterRowToRgba(unsigned filter, const std::uint8_t* filtered, const std::uint8_t* priorRgba,
                       std::uint8_t* rgba, std::size_t width, int channels) {
#if defined(__SSE2__)
  // With no row above, Up predicts zero (None) and Paeth the left pixel (Sub).
  if (!priorRgba) {
    if (filter == kUp) filter = kNone;
    if (filter == kPaeth) filter = kSub;
  }
  if (channels == 4)
    UnfilterToRgba<4>(filter, filtered, priorRgba, rgba, width);
  else
    UnfilterToRgba<3>(filter, filtered, priorRgba, rgba, width);
#else
  UnfilterRowToRgbaScalar(filter, filtered, priorRgba, rgba, width, channels);
#endif
}

void UnfilterPaethRowPairToRgba(const std::uint8_t* filtered0, const std::uint8_t* filtered1,
                                const std::uint8_t* priorRgba, std::uint8_t* rgba0,
                                std::uint8_t* rgba1, std::size_t width, int channels) {
#if defined(__SSE2__)
  if (channels == 4)
    PaethRowPair<4>(filtered0, filtered1, priorRgba, rgba0, rgba1, width);
  else
    PaethRowPair<3>(filtered0, filtered1, priorRgba, rgba0, rgba1, width);
#else
  UnfilterRowToRgbaScalar(kPaeth, filtered0, priorRgba, rgba0, width, channels);
  UnfilterRowToRgbaScalar(kPaeth, filtered1, rgba0, rgba1, width, channels);
#endif
}

void UnfilterRowInPlace(unsigned filter, std::uint8_t* row, const std::uint8_t* prior,
                        std::size_t rowBytes, int bytesPerPixel) {
  const std::size_t bpp = std::size_t(bytesPerPixel);
  const std::size_t lead = bpp < rowBytes ? bpp : rowBytes;  // pixel 0: no left neighbour
  if (!prior) {
    // The row above counts as zero: Up is None, Paeth is Sub.
    if (filter == kUp) return;
    if (filter == kPaeth) filter = kSub;
  }
  switch (filter) {
    case kSub:
      for (std::size_t i = bpp; i < rowBytes; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
      return;
    case kUp:
      for (std::size_t i = 0; i < rowBytes; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      return;
    case kAverage:
      for (std::size_t i = 0; i < lead; ++i)
        row[i] = std::uint8_t(row[i] + (prior ? prior[i] >> 1 : 0));
      for (std::size_t i = bpp; i < rowBytes; ++i)
        row[i] = std::uint8_t(row[i] + ((row[i - bpp] + (prior ? prior[i] : 0)) >> 1));
      return;
    case kPaeth:
      // Pixel 0 has a = c = 0, which leaves b.
      for (std::size_t i = 0; i < lead; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      for (std::size_t i = bpp; i < rowBytes; ++i)
        row[i] = std::uint8_t(row[i] + PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
      return;
    default:
      return;
  }
}

}  // namespace glyphmint::codecs
