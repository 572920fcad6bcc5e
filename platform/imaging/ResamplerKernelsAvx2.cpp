// The resampler's hot loops for processors with AVX2 and FMA. The file is
// built for the x86-64 baseline; only these functions use the wider
// instructions, and they run only after the processor has been asked.
#include "platform/imaging/ResamplerKernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstring>

// Runs the kernels on 256-bit registers, two pixels or eight floats at a time, and finishes what
// is left over with narrower steps. The target attribute lets a function use AVX2 and FMA while
// the rest of the file stays at the baseline, so a new function with these intrinsics needs it
// too. Avx2Kernels is the only way in: it asks the processor once and returns the table or null. A
// last odd pixel in composite goes to PortableKernels, which therefore has to agree with the code
// here on clamping and rounding.
#define GLYPHMINT_AVX2 __attribute__((target("avx2,fma")))

namespace glyphmint::resampler {

namespace {

// Two pixels of 8-bit samples (8 bytes) as eight floats.
GLYPHMINT_AVX2 inline __m256 loadTwoPixels(const std::uint8_t* in) {
  // Loads exactly eight bytes, so the caller needs two whole RGBA pixels but nothing readable
  // after them.
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))));
}

GLYPHMINT_AVX2 void convertPremultipliedRGBA(const std::uint8_t* in, int count, float* out) {
  int i = 0;
  for (; i + 2 <= count; i += 2) _mm256_storeu_ps(out + 4 * i, loadTwoPixels(in + 4 * i));
  // Runs only for an odd count: with 5 pixels the loop above stops at i = 4 and this one copies
  // floats 16 to 19.
  for (int j = i * 4; j < count * 4; ++j) out[j] = float(in[j]);
}

GLYPHMINT_AVX2 void convertStraightRGBA(const std::uint8_t* in, int count, float* out) {
  const __m256 inverse255 = _mm256_set1_ps(1.0f / 255.0f);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m256 v = loadTwoPixels(in + 4 * i);
    // The shuffle stays within each 128-bit half, and a half is one pixel, so each pixel is scaled
    // by its own alpha. Mask 0x88 sets bits 3 and 7, the two alpha places. Alpha 51 gives a scale
    // of 0.2, and colour 100 becomes 20.
    const __m256 scale =
        _mm256_mul_ps(_mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)), inverse255);
    // Alpha keeps its own value: its lane is multiplied by 1.
    _mm256_storeu_ps(out + 4 * i,
                     _mm256_mul_ps(v, _mm256_blend_ps(scale, _mm256_set1_ps(1.0f), 0x88)));
  }
  for (; i < count; ++i) {
    const float alpha = float(in[4 * i + 3]);
    // The brackets keep the order of the vector loop, alpha times 1/255 first, so an odd last
    // pixel rounds as the others do.
    for (int c = 0; c < 3; ++c) out[4 * i + c] = float(in[4 * i + c]) * (alpha * (1.0f / 255.0f));
    out[4 * i + 3] = alpha;
  }
}

GLYPHMINT_AVX2 void convertRGB(const std::uint8_t* in, int count, float* out) {
  for (int i = 0; i < count; ++i, in += 3, out += 4) {
    out[0] = float(in[0]);
    out[1] = float(in[1]);
    out[2] = float(in[2]);
    // At full alpha, straight and premultiplied colour are the same, so the samples above need no
    // scaling.
    out[3] = 255.0f;
  }
}

template <int R>
GLYPHMINT_AVX2 void filterRowsOf(const float* const* rows, const std::int32_t* first,
                                 const float* weights, int count, int taps, float* const* outs) {
  // Indices for a permute that crosses the two halves of a register: weights a, b, c, d become a a
  // a a b b b b and c c c c d d d d, one weight over the four channels of its pixel.
  const __m256i spread01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i spread23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  for (int i = 0; i < count; ++i) {
    const std::size_t offset = std::size_t(first[i]) * 4;
    const float* w = weights + std::size_t(i) * std::size_t(taps);
    // Each register holds two taps of one pixel, the weights spread to match.
    // Two sums per row, and the rows themselves, keep the multiply-add units
    // busy; each weight register serves every row.
    __m256 even[std::size_t(R)], odd[std::size_t(R)];
    for (int r = 0; r < R; ++r) even[r] = odd[r] = _mm256_setzero_ps();
    int k = 0;
    for (; k + 4 <= taps; k += 4) {
      const __m256 w4 = _mm256_castps128_ps256(_mm_loadu_ps(w + k));
      const __m256 w01 = _mm256_permutevar8x32_ps(w4, spread01);
      const __m256 w23 = _mm256_permutevar8x32_ps(w4, spread23);
      for (int r = 0; r < R; ++r) {
        const float* px = rows[r] + offset + 4 * std::size_t(k);
        // Multiply-add rounds once where the baseline kernel rounds twice, so the last bits of the
        // two may differ.
        even[r] = _mm256_fmadd_ps(_mm256_loadu_ps(px), w01, even[r]);
        odd[r] = _mm256_fmadd_ps(_mm256_loadu_ps(px + 8), w23, odd[r]);
      }
    }
    // As `taps` is even, either nothing or exactly two taps remain. With 6 taps the loop takes 0
    // to 3 and this step takes 4 and 5.
    if (k < taps) {
      // The two weights travel as the eight bytes of one double. A four-float load here would run
      // past the end of the weights at the last pixel.
      double pair;
      std::memcpy(&pair, w + k, sizeof pair);
      const __m256 w01 = _mm256_permutevar8x32_ps(
          _mm256_castps128_ps256(_mm_castpd_ps(_mm_set_sd(pair))), spread01);
      for (int r = 0; r < R; ++r)
        even[r] =
            _mm256_fmadd_ps(_mm256_loadu_ps(rows[r] + offset + 4 * std::size_t(k)), w01, even[r]);
    }
    for (int r = 0; r < R; ++r) {
      // After this addition the low half holds the sum of the even taps and the high half that of
      // the odd ones; adding the halves gives the pixel.
      const __m256 sum = _mm256_add_ps(even[r], odd[r]);
      _mm_storeu_ps(outs[r] + 4 * i,
                    _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1)));
    }
  }
}

// Picks the row count with its own switch, so that caller and callee have the same target and can
// be inlined; WithRowCount carries no such attribute. Counts other than 2, 3 and 4 run as one row.
GLYPHMINT_AVX2 void filterRows(const float* const* rows, int rowCount, const std::int32_t* first,
                               const float* weights, int count, int taps, float* const* outs) {
  switch (rowCount) {
    case 4:
      return filterRowsOf<4>(rows, first, weights, count, taps, outs);
    case 3:
      return filterRowsOf<3>(rows, first, weights, count, taps, outs);
    case 2:
      return filterRowsOf<2>(rows, first, weights, count, taps, outs);
    default:
      return filterRowsOf<1>(rows, first, weights, count, taps, outs);
  }
}

GLYPHMINT_AVX2 void sumRows(const float* const* rows, const float* weights, int taps, std::size_t n,
                            float* out) {
  // Blocks of 64 floats: eight independent sums held in registers over all taps.
  std::size_t j = 0;
  // The three loops share j and cover n in falling steps: for n = 100 this one takes 64 floats,
  // the next takes four blocks of 8 up to 96, and the last takes 4 single floats. Unlike
  // filterRowsOf, `taps` may be odd here.
  for (; j + 64 <= n; j += 64) {
    __m256 sum[8];
    for (auto& s : sum) s = _mm256_setzero_ps();
    for (int k = 0; k < taps; ++k) {
      const __m256 w = _mm256_broadcast_ss(weights + k);
      const float* in = rows[k] + j;
      for (int e = 0; e < 8; ++e) sum[e] = _mm256_fmadd_ps(w, _mm256_loadu_ps(in + 8 * e), sum[e]);
    }
    for (int e = 0; e < 8; ++e) _mm256_storeu_ps(out + j + 8 * e, sum[e]);
  }
  for (; j + 8 <= n; j += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < taps; ++k)
      sum = _mm256_fmadd_ps(_mm256_broadcast_ss(weights + k), _mm256_loadu_ps(rows[k] + j), sum);
    _mm256_storeu_ps(out + j, sum);
  }
  for (; j < n; ++j) {
    float sum = 0;
    for (int k = 0; k < taps; ++k) sum += weights[k] * rows[k][j];
    out[j] = sum;
  }
}

GLYPHMINT_AVX2 void clampColumns(const float* row, const std::int32_t* first,
                                 const std::int32_t* used, int count, float* out) {
  for (int i = 0; i < count; ++i) {
    const float* px = row + std::size_t(first[i]) * 4;
    const int n = used[i];
    // Two pixels a register, then the two halves together.
    __m256 lo = _mm256_castps128_ps256(_mm_loadu_ps(px));
    // With a single used pixel the first is loaded twice, so its neighbour, which is no part of
    // the range, cannot widen it.
    lo = _mm256_insertf128_ps(lo, _mm_loadu_ps(px + 4 * (n > 1 ? 1 : 0)), 1);
    __m256 hi = lo;
    int k = 2;
    for (; k + 2 <= n; k += 2) {
      const __m256 v = _mm256_loadu_ps(px + 4 * k);
      lo = _mm256_min_ps(lo, v);
      hi = _mm256_max_ps(hi, v);
    }
    __m128 lo4 = _mm_min_ps(_mm256_castps256_ps128(lo), _mm256_extractf128_ps(lo, 1));
    __m128 hi4 = _mm_max_ps(_mm256_castps256_ps128(hi), _mm256_extractf128_ps(hi, 1));
    // The last pixel of an odd count: for n = 5 the start takes pixels 0 and 1, the loop 2 and 3,
    // and this step 4. For n = 1, k is already past n and nothing is read.
    if (k < n) {
      const __m128 v = _mm_loadu_ps(px + 4 * k);
      lo4 = _mm_min_ps(lo4, v);
      hi4 = _mm_max_ps(hi4, v);
    }
    _mm_storeu_ps(out + 4 * i, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(out + 4 * i), lo4), hi4));
  }
}

GLYPHMINT_AVX2 void clampToRows(const float* const* rows, int count, std::size_t n, float* inout) {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256 lo = _mm256_loadu_ps(rows[0] + j), hi = lo;
    for (int k = 1; k < count; ++k) {
      const __m256 v = _mm256_loadu_ps(rows[k] + j);
      lo = _mm256_min_ps(lo, v);
      hi = _mm256_max_ps(hi, v);
    }
    _mm256_storeu_ps(inout + j, _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(inout + j), lo), hi));
  }
  // Up to seven floats remain, done singly because a full register would read and write beyond n.
  for (; j < n; ++j) {
    float lo = rows[0][j], hi = lo;
    for (int k = 1; k < count; ++k) {
      lo = rows[k][j] < lo ? rows[k][j] : lo;
      hi = rows[k][j] > hi ? rows[k][j] : hi;
    }
    inout[j] = inout[j] < lo ? lo : (inout[j] > hi ? hi : inout[j]);
  }
}

GLYPHMINT_AVX2 void composite(const float* pixels, const float* coverage, float rowCoverage,
                              int count, std::uint8_t* dst) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 full = _mm256_set1_ps(255.0f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 inverse255 = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 row = _mm256_set1_ps(rowCoverage);
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  // Picks 32-bit elements 0 and 4, the first of each half, into the low eight bytes; the other
  // indices are filler that is not stored.
  const __m256i gather = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    double pair;
    std::memcpy(&pair, coverage + i, sizeof pair);
    // Spreads the two coverage values over the four channels of their pixels, then applies the
    // row's coverage to both.
    const __m256 cover = _mm256_mul_ps(
        _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_castpd_ps(_mm_set_sd(pair))), spread),
        row);
    __m256 s = _mm256_mul_ps(_mm256_loadu_ps(pixels + 4 * i), cover);
    __m256 alpha = _mm256_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
    // The max returns its second operand when the first is NaN, so a NaN alpha becomes 0. The
    // order of the operands matters for this.
    alpha = _mm256_min_ps(_mm256_max_ps(alpha, zero), full);
    // Premultiplied colour lies in [0, alpha]; filter overshoot is cut off.
    s = _mm256_min_ps(_mm256_max_ps(s, zero), alpha);
    const __m256 d = loadTwoPixels(dst + 4 * i);
    // At alpha 0 this is 1 and the destination bytes come back unchanged; at 255 it is about 0 and
    // the source replaces them.
    const __m256 keep = _mm256_sub_ps(one, _mm256_mul_ps(alpha, inverse255));
    const __m256i r32 = _mm256_cvtps_epi32(_mm256_add_ps(s, _mm256_mul_ps(d, keep)));
    // Both packs work within the 128-bit halves, so each half ends up with four copies of its own
    // pixel. Without the permute that follows, the low eight bytes would be the first pixel twice.
    const __m256i r16 = _mm256_packs_epi32(r32, r32);
    const __m256i r8 = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(r16, r16), gather);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * i), _mm256_castsi256_si128(r8));
  }
  // At most one pixel is left; the pointers move on by i, with coverage counted in pixels and the
  // others in four channels.
  if (i < count)
    PortableKernels().composite(pixels + 4 * i, coverage + i, rowCoverage, count - i, dst + 4 * i);
}

}  // namespace

const KernelSet* Avx2Kernels() {
  // FMA is a processor feature of its own, so both are checked. The answer is found at the first
  // call and kept.
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  // Listed in the order of KernelSet's fields, which the compiler checks only where signatures
  // differ.
  static const KernelSet kernels = {convertPremultipliedRGBA,
                                    convertStraightRGBA,
                                    convertRGB,
                                    filterRows,
                                    sumRows,
                                    clampColumns,
                                    clampToRows,
                                    composite};
  return supported ? &kernels : nullptr;
}

}  // namespace glyphmint::resampler

#else

namespace glyphmint::resampler {
// Here the answer is null as well, so callers handle one case: no AVX2 table, use another set.
const KernelSet* Avx2Kernels() { return nullptr; }
}  // namespace glyphmint::resampler

#endif
