// The resampler's hot loops in plain C++: the portable kernels on
// processors without the SSE2 code, and on x86-64 a second form that the
// tests hold the vector code to. Built with -O3.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/ResamplerKernels.h"

namespace glyphmint::resampler {

namespace {

// Computes every kernel of the set with ordinary float arithmetic, channel by channel or in small
// blocks. Rows are converted to floats on the 0..255 scale, summed with weights along or across
// rows, clamped to the range of their sources, and at last composited into bytes. Where the order
// of additions or the rounding affects the result, it follows the SSE2 code. PlainKernels hands
// out the table, from which the SSE2 set also borrows its conversions and sumRows.
constexpr float kInverse255 = 1.0f / 255.0f;

void convertPremultipliedRGBA(const std::uint8_t* in, int count, float* out) {
  for (int i = 0; i < count * 4; ++i) out[i] = float(in[i]);
}

// Colour is multiplied by alpha / 255 and alpha itself is kept: colour 200 at alpha 51 becomes 40.
// At alpha 0 the colour becomes 0 whatever the input held.
void convertStraightRGBA(const std::uint8_t* in, int count, float* out) {
  for (int i = 0; i < count; ++i, in += 4, out += 4) {
    const float alpha = float(in[3]);
    const float scale = alpha * kInverse255;
    out[0] = float(in[0]) * scale;
    out[1] = float(in[1]) * scale;
    out[2] = float(in[2]) * scale;
    out[3] = alpha;
  }
}

void convertRGB(const std::uint8_t* in, int count, float* out) {
  for (int i = 0; i < count; ++i, in += 3, out += 4) {
    out[0] = float(in[0]);
    out[1] = float(in[1]);
    out[2] = float(in[2]);
    out[3] = 255.0f;
  }
}

// Takes a separate range for each channel, so a clamped pixel may mix limits from different source
// pixels. The range begins with the first pixel, hence used[i] >= 1.
void clampColumns(const float* row, const std::int32_t* first, const std::int32_t* used, int count,
                  float* out) {
  for (int i = 0; i < count; ++i) {
    const float* px = row + std::size_t(first[i]) * 4;
    for (int c = 0; c < 4; ++c) {
      float lo = px[c], hi = lo;
      for (int k = 1; k < used[i]; ++k)
        lo = std::min(lo, px[4 * k + c]), hi = std::max(hi, px[4 * k + c]);
      out[4 * i + c] = std::min(std::max(out[4 * i + c], lo), hi);
    }
  }
}

// `n` counts floats, not pixels, and channels need no special care because a float is compared
// only with those at the same index.
void clampToRows(const float* const* rows, int count, std::size_t n, float* inout) {
  for (std::size_t j = 0; j < n; ++j) {
    float lo = rows[0][j], hi = lo;
    for (int k = 1; k < count; ++k) lo = std::min(lo, rows[k][j]), hi = std::max(hi, rows[k][j]);
    inout[j] = std::min(std::max(inout[j], lo), hi);
  }
}

template <int R>
void filterRowsOf(const float* const* rows, const std::int32_t* first, const float* weights,
                  int count, int taps, float* const* outs) {
  for (int i = 0; i < count; ++i) {
    const std::size_t offset = std::size_t(first[i]) * 4;
    const float* w = weights + std::size_t(i) * std::size_t(taps);
    for (int r = 0; r < R; ++r) {
      const float* px = rows[r] + offset;
      // Even and odd taps summed apart and added last, in the vector code's
      // order, so that both give the same floats.
      float even[4] = {0, 0, 0, 0};
      float odd[4] = {0, 0, 0, 0};
      // Reads tap k + 1 along with k, so `taps` must be even and the row readable for that many
      // pixels from first[i].
      for (int k = 0; k < taps; k += 2) {
        for (int c = 0; c < 4; ++c) {
          even[c] += px[4 * k + c] * w[k];
          odd[c] += px[4 * k + 4 + c] * w[k + 1];
        }
      }
      for (int c = 0; c < 4; ++c) outs[r][4 * i + c] = even[c] + odd[c];
    }
  }
}

// Rounds before clamping, so the cast gets a whole number from 0 to 255. In the default mode
// halves go to the even number, as in the vector conversion: 0.5 gives 0 and 1.5 gives 2.
std::uint8_t roundToByte(float value) {
  return std::uint8_t(std::clamp(std::nearbyint(value), 0.0f, 255.0f));
}

void composite(const float* pixels, const float* coverage, float rowCoverage, int count,
               std::uint8_t* dst) {
  for (int i = 0; i < count; ++i, pixels += 4, dst += 4) {
    const float scale = coverage[i] * rowCoverage;
    // Alpha is settled first because it limits the colour below. A pixel of colour 300 and alpha
    // 255 at scale 0.2 has alpha 51, and its colour of 60 is cut to 51.
    const float alpha = std::clamp(pixels[3] * scale, 0.0f, 255.0f);
    // The share of the destination that shows through, used for its colour and its alpha alike:
    // 0.8 for alpha 51, so an opaque destination stays at 51 + 204 = 255.
    const float keep = 1.0f - alpha * kInverse255;
    for (int c = 0; c < 3; ++c)
      dst[c] = roundToByte(std::clamp(pixels[c] * scale, 0.0f, alpha) + float(dst[c]) * keep);
    dst[3] = roundToByte(alpha + float(dst[3]) * keep);
  }
}

void filterRows(const float* const* rows, int rowCount, const std::int32_t* first,
                const float* weights, int count, int taps, float* const* outs) {
  // Turns the run-time count into the template argument R, which fixes the length of the row loop
  // at compile time.
  WithRowCount(rowCount, [&](auto r) {
    filterRowsOf<decltype(r)::value>(rows, first, weights, count, taps, outs);
  });
}

void sumRows(const float* const* rows, const float* weights, int taps, std::size_t n, float* out) {
  // Blocks of 16 floats keep the sums in registers across all taps.
  std::size_t j = 0;
  // Blocks and the single floats after them add the taps in the same order of k, so where a float
  // falls does not change its order of summing.
  for (; j + 16 <= n; j += 16) {
    float sum[16] = {};
    for (int k = 0; k < taps; ++k) {
      const float w = weights[k];
      const float* in = rows[k] + j;
      for (int e = 0; e < 16; ++e) sum[e] += w * in[e];
    }
    // `out` is written only after the block has gone through all taps; with no taps it receives
    // zeros.
    std::memcpy(out + j, sum, sizeof sum);
  }
  for (; j < n; ++j) {
    float sum = 0;
    for (int k = 0; k < taps; ++k) sum += weights[k] * rows[k][j];
    out[j] = sum;
  }
}

}  // namespace

const KernelSet& PlainKernels() {
  // Built at the first call and shared by later ones. The order must follow KernelSet's fields,
  // since entries of equal signature could be swapped unnoticed.
  static const KernelSet kernels = {convertPremultipliedRGBA,
                                    convertStraightRGBA,
                                    convertRGB,
                                    filterRows,
                                    sumRows,
                                    clampColumns,
                                    clampToRows,
                                    composite};
  return kernels;
}

}  // namespace glyphmint::resampler
