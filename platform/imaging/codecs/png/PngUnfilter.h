// Undoing PNG's row filters on 8-bit samples: the kernels of the PNG fast
// path. Each PNG row starts with a filter byte (0 None, 1 Sub, 2 Up,
// 3 Average, 4 Paeth) that says how its bytes were predicted from the pixel
// to the left, the one above and the one above left; these add the
// prediction back.
//
// Internal to the PNG decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyphmint::codecs {

inline constexpr unsigned kPngFilterCount = 5;
inline constexpr unsigned kPngPaethFilter = 4;

// Unfilters one row of `width` pixels of 8-bit RGB (`channels` 3) or RGBA (4)
// and writes it as RGBA into `rgba` (4 × `width` bytes); RGB gets alpha 255.
// `filtered` is the row after its filter byte (`channels` × `width` bytes; no
// byte past them is read). `priorRgba` is the row above as written by this
// function, or null for the first row. `filter` must be below
// kPngFilterCount. `rgba` must not overlap the other two.
void UnfilterRowToRgba(unsigned filter, const std::uint8_t* filtered, const std::uint8_t* priorRgba,
                       std::uint8_t* rgba, std::size_t width, int channels);

// The same in plain C++, one sample at a time: the fallback where SSE2 is
// missing, and the reference the vector code is tested against.
void UnfilterRowToRgbaScalar(unsigned filter, const std::uint8_t* filtered,
                             const std::uint8_t* priorRgba, std::uint8_t* rgba, std::size_t width,
                             int channels);

// Two consecutive Paeth rows below `priorRgba` (not null) at once, as
// UnfilterRowToRgba does them one after the other: row 0 from `filtered0` into
// `rgba0`, row 1 from `filtered1` into `rgba1`. Paeth is the slowest filter
// and the one encoders choose most; this runs nearly twice as fast.
void UnfilterPaethRowPairToRgba(const std::uint8_t* filtered0, const std::uint8_t* filtered1,
                                const std::uint8_t* priorRgba, std::uint8_t* rgba0,
                                std::uint8_t* rgba1, std::size_t width, int channels);

// Unfilters `rowBytes` bytes of one row in place, pixels of `bytesPerPixel`
// bytes (1 to 8). `prior` is the row above, already unfiltered, or null for
// the first row. `filter` must be below kPngFilterCount.
void UnfilterRowInPlace(unsigned filter, std::uint8_t* row, const std::uint8_t* prior,
                        std::size_t rowBytes, int bytesPerPixel);

}  // namespace glyphmint::codecs
