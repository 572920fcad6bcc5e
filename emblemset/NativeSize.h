// An image brought to its native resolution before an icon set is built
// from it. Shared by the library's resampling and the command-line tools;
// not part of the interface that clients see.
#pragma once

namespace glyphmint {
class Image;

// Brings the image's logical size into line with its best bitmap's pixel
// size (the full picture's pixels when it was decoded at a reduced scale),
// so that building starts from the image at its native resolution. An image
// whose best representation is not a bitmap keeps its size.
void NormaliseImageSize(Image& image);

}  // namespace glyphmint
