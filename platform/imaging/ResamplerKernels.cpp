// The resampler's hot loops with SSE2, the baseline of every x86-64
// processor; elsewhere the portable kernels are the plain ones. Built with -O3.
#include "platform/imaging/ResamplerKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace glyphmint::resampler {

namespace {

// Resamples, clamps and composites premultiplied float pixels with one 128-bit register a pixel,
// so a step serves the four channels together. filterRowsOf makes weighted sums along a row, the
// two clamps pull filter results in their own buffer back into the range of their source floats,
// and composite turns float pixels into bytes over the destination. The functions keep no state
// between calls; PortableKernels joins them with the plain conversions and sumRows in one table.
constexpr float kInverse255 = 1.0f / 255.0f;

// R is the number of rows filtered together; they share the weights and offsets of a pixel, so a
// weight is spread over a register once and used R times.
template <int R>
void filterRowsOf(const float* const* rows, const std::int32_t* first, const float* weights,
                  int count, int taps, float* const* outs) {
  for (int i = 0; i < count; ++i) {
    const std::size_t offset = std::size_t(first[i]) * 4;
    const float* w = weights + std::size_t(i) * std::size_t(taps);
    __m128 sum[std::size_t(R)][2];
    for (int r = 0; r < R; ++r) sum[r][0] = sum[r][1] = _mm_setzero_ps();
    // Taps go in pairs, the even ones into sum[r][0] and the odd ones into sum[r][1]. This is why
    // `taps` must be even: an odd count would read w[k + 1] from the next pixel's weights.
    for (int k = 0; k < taps; k += 2) {
      const __m128 w0 = _mm_set1_ps(w[k]);
      const __m128 w1 = _mm_set1_ps(w[k + 1]);
      for (int r = 0; r < R; ++r) {
        const float* px = rows[r] + offset + 4 * std::size_t(k);
        sum[r][0] = _mm_add_ps(sum[r][0], _mm_mul_ps(_mm_loadu_ps(px), w0));
        sum[r][1] = _mm_add_ps(sum[r][1], _mm_mul_ps(_mm_loadu_ps(px + 4), w1));
      }
    }
    for (int r = 0; r < R; ++r) _mm_storeu_ps(outs[r] + 4 * i, _mm_add_ps(sum[r][0], sum[r][1]));
  }
}

void composite(const float* pixels, const float* coverage, float rowCoverage, int count,
               std::uint8_t* dst) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 full = _mm_set1_ps(255.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 inverse255 = _mm_set1_ps(kInverse255);
  const __m128i zeroBytes = _mm_setzero_si128();
  for (int i = 0; i < count; ++i, dst += 4) {
    __m128 s = _mm_mul_ps(_mm_loadu_ps(pixels + 4 * i), _mm_set1_ps(coverage[i] * rowCoverage));
    // Alpha is taken after scaling by coverage and clamped before the colour, because it is the
    // colour's upper bound.
    __m128 alpha = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_min_ps(_mm_max_ps(alpha, zero), full);
    // Filter overshoot may leave colour above alpha or below 0; premultiplied
    // colour lies in [0, alpha].
    s = _mm_min_ps(_mm_max_ps(s, zero), alpha);
    std::int32_t packed;
    // Copying through an integer moves exactly four bytes and asks no alignment of `dst`.
    std::memcpy(&packed, dst, 4);
    const __m128i d16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zeroBytes);
    const __m128 d = _mm_cvtepi32_ps(_mm_unpacklo_epi16(d16, zeroBytes));
    // Source-over: with alpha 51 the destination keeps 1 - 51/255 = 0.8 of itself, so colour 51
    // over 100 gives 51 + 80 = 131.
    const __m128 result =
        _mm_add_ps(s, _mm_mul_ps(d, _mm_sub_ps(one, _mm_mul_ps(alpha, inverse255))));
    // Rounds by the current mode, by default to nearest with halves going to the even number; the
    // two packs then saturate to 0..255 rather than wrap.
    const __m128i r32 = _mm_cvtps_epi32(result);
    const __m128i r16 = _mm_packs_epi32(r32, r32);
    packed = _mm_cvtsi128_si32(_mm_packus_epi16(r16, r16));
    std::memcpy(dst, &packed, 4);
  }
}

void clampColumns(const float* row, const std::int32_t* first, const std::int32_t* used, int count,
                  float* out) {
  for (int i = 0; i < count; ++i) {
    const float* px = row + std::size_t(first[i]) * 4;
    // The range starts from the first pixel, which is read whatever used[i] says; hence the need
    // for used[i] >= 1.
    __m128 lo = _mm_loadu_ps(px), hi = lo;
    for (int k = 1; k < used[i]; ++k) {
      const __m128 v = _mm_loadu_ps(px + 4 * k);
      lo = _mm_min_ps(lo, v);
      hi = _mm_max_ps(hi, v);
    }
    // Works in place: `out` must already hold the filtered pixels. With a source range of 10..200,
    // a value of 212 becomes 200 and one of 4 becomes 10.
    _mm_storeu_ps(out + 4 * i, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(out + 4 * i), lo), hi));
  }
}

void clampToRows(const float* const* rows, int count, std::size_t n, float* inout) {
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    __m128 lo = _mm_loadu_ps(rows[0] + j), hi = lo;
    for (int k = 1; k < count; ++k) {
      const __m128 v = _mm_loadu_ps(rows[k] + j);
      lo = _mm_min_ps(lo, v);
      hi = _mm_max_ps(hi, v);
    }
    _mm_storeu_ps(inout + j, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(inout + j), lo), hi));
  }
  // The last n % 4 floats, one at a time, so that neither the rows nor `inout` are touched beyond
  // n.
  for (; j < n; ++j) {
    float lo = rows[0][j], hi = lo;
    for (int k = 1; k < count; ++k) lo = std::min(lo, rows[k][j]), hi = std::max(hi, rows[k][j]);
    inout[j] = std::min(std::max(inout[j], lo), hi);
  }
}

void filterRows(const float* const* rows, int rowCount, const std::int32_t* first,
                const float* weights, int count, int taps, float* const* outs) {
  // The count arrives as a type, so its value can serve as the template argument. WithRowCount
  // treats anything but 2, 3 and 4 as one row.
  WithRowCount(rowCount, [&](auto r) {
    filterRowsOf<decltype(r)::value>(rows, first, weights, count, taps, outs);
  });
}

}  // namespace

// Conversions and the sum of rows are plain loops that the compiler
// vectorises as well as by hand.
const KernelSet& PortableKernels() {
  // The entries are matched to KernelSet's fields by position. The first two share a signature, so
  // swapping them would still compile and give wrong colours.
  static const KernelSet kernels = {PlainKernels().convertPremultipliedRGBA,
                                    PlainKernels().convertStraightRGBA,
                                    PlainKernels().convertRGB,
                                    filterRows,
                                    PlainKernels().sumRows,
                                    clampColumns,
                                    clampToRows,
                                    composite};
  return kernels;
}

}  // namespace glyphmint::resampler

#else

namespace glyphmint::resampler {

const KernelSet& PortableKernels() { return PlainKernels(); }

}  // namespace glyphmint::resampler

#endif
