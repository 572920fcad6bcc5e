// The hot loops of the resampler, in a portable form and (on x86-64) an
// AVX2 + FMA form picked at run time. Internal to the imaging layer.
//
// Float pixels are premultiplied RGBA, four floats a pixel, on the 0..255 scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace glyphmint::resampler {

// Rows that filterRows takes at once.
inline constexpr int kMaxRowsPerFilter = 4;

// Calls `filter` with `rowCount` (1 to kMaxRowsPerFilter) as a compile-time
// constant, so that each kernel set's row loop is unrolled for it.
template <typename Filter>
void WithRowCount(int rowCount, Filter&& filter) {
  switch (rowCount) {
    case 4:
      return filter(std::integral_constant<int, 4>{});
    case 3:
      return filter(std::integral_constant<int, 3>{});
    case 2:
      return filter(std::integral_constant<int, 2>{});
    default:
      return filter(std::integral_constant<int, 1>{});
  }
}

struct KernelSet {
  // `count` source pixels to float pixels: 8-bit RGBA with premultiplied
  // colour, 8-bit RGBA with straight colour (premultiplied here), 8-bit RGB
  // (opaque).
  void (*convertPremultipliedRGBA)(const std::uint8_t* in, int count, float* out);
  void (*convertStraightRGBA)(const std::uint8_t* in, int count, float* out);
  void (*convertRGB)(const std::uint8_t* in, int count, float* out);

  // Filters `rowCount` (1 to kMaxRowsPerFilter) rows with the same weights:
  // pixel i of outs[r] = sum over k < taps of weights[i × taps + k] × pixel
  // first[i] + k of rows[r]. `taps` is even; every row must be readable for
  // `taps` pixels from each first[i].
  void (*filterRows)(const float* const* rows, int rowCount, const std::int32_t* first,
                     const float* weights, int count, int taps, float* const* outs);

  // out[j] = sum over k < taps of weights[k] × rows[k][j], for j < n floats.
  void (*sumRows)(const float* const* rows, const float* weights, int taps, std::size_t n,
                  float* out);

  // Clamps each of `count` float pixels of `out`, channel by channel, to the
  // range of the source pixels first[i] .. first[i] + used[i] - 1 of `row`
  // (used[i] >= 1).
  void (*clampColumns)(const float* row, const std::int32_t* first, const std::int32_t* used,
                       int count, float* out);

  // Clamps each of the `n` floats of `inout` to the range of the same float
  // in rows[0] .. rows[count - 1] (count >= 1).
  void (*clampToRows)(const float* const* rows, int count, std::size_t n, float* inout);

  // Puts `count` float pixels, pixel i scaled by coverage[i] × rowCoverage and
  // clamped to a valid premultiplied colour, over the 8-bit premultiplied
  // pixels at `dst` (source-over), rounding to the nearest level.
  void (*composite)(const float* pixels, const float* coverage, float rowCoverage, int count,
                    std::uint8_t* dst);
};

// The baseline kernels: SSE2 on x86-64, the plain ones elsewhere.
const KernelSet& PortableKernels();
// The kernels in plain C++, for any processor.
const KernelSet& PlainKernels();
// Null when the processor lacks AVX2 or FMA, or on other architectures.
const KernelSet* Avx2Kernels();

}  // namespace glyphmint::resampler
