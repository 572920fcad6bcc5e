// Picture orientation as EXIF and TIFF record it (values 1 to 8: how the
// stored rows lie relative to the upright picture), and placing stored rows
// into an upright bitmap.
#pragma once

#include <cstdint>
#include <span>

namespace glyphmint::codecs {

// 1 is upright; 2 mirrored left-right; 3 turned half round; 4 mirrored top-
// bottom; 5 transposed; 6 to be turned a quarter clockwise; 7 transversed; 8
// to be turned a quarter anticlockwise. 5 to 8 swap width and height.
inline bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The orientation in a JPEG APP1 Exif payload (starting with "Exif\0\0"), or
// 1 when it has none or it cannot be read. Bounds-checked throughout.
int ReadExifOrientation(std::span<const std::uint8_t> app1);

// Copies stored row `y` (`storedWidth` RGBA pixels) of a picture of
// `storedWidth` × `storedHeight` into `upright`, an RGBA bitmap without row
// gaps of the oriented size, turning and mirroring as `orientation` says.
void PlaceOrientedRow(const std::uint8_t* row, int y, int storedWidth, int storedHeight,
                      int orientation, std::uint8_t* upright);

}  // namespace glyphmint::codecs
