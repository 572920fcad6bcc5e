// The packed form of a row of JPEG coefficient blocks (CoefficientStore).
// A block packs as:
//   - one byte whose bit i says that row i of the block (coefficients 8i to
//     8i + 7) holds a nonzero coefficient;
//   - for each such row, a byte whose bit j says that coefficient 8i + j is
//     not zero;
//   - one byte per nonzero coefficient, in order: the value when it lies in
//     -127 to 127, else kWideValue;
//   - the wide values in order, two bytes each, little-endian.
// A block that would pack larger than it is is kept whole behind the bytes
// 0xFF 0x00 (no row present in the masks is empty, so they mean nothing
// else). Most coefficients of a quantised picture are zero and small: a
// block of a photo packs into some twenty bytes instead of 128.
//
// Internal to the JPEG decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace glyphmint::codecs {

inline constexpr std::uint8_t kWideValue = 0x80;
// The most bytes a packed block takes.
inline constexpr std::size_t kMaxPackedBlock = 2 + sizeof(JBLOCK);
// Bytes past the end of a packed row that unpacking may read and ignores;
// and the room past the bound that packing may write.
inline constexpr std::size_t kPackingSlack = 16;

// Packs `count` blocks into `out`, which has room for count × kMaxPackedBlock
// + kPackingSlack bytes; the bytes the packed row takes. Bytes of `out` past
// those may be overwritten.
std::size_t PackRow(const JBLOCK* blocks, JDIMENSION count, std::uint8_t* out);
// Unpacks what PackRow made of `count` blocks; `size` 0 gives zeros.
void UnpackRow(const std::uint8_t* in, std::size_t size, JBLOCK* blocks, JDIMENSION count);

// The same without vector instructions; what the above use where the
// processor lacks them.
std::size_t PackRowPortably(const JBLOCK* blocks, JDIMENSION count, std::uint8_t* out);
void UnpackRowPortably(const std::uint8_t* in, std::size_t size, JBLOCK* blocks, JDIMENSION count);

}  // namespace glyphmint::codecs
