// Y'CbCr planes, as HEVC and AV1 decoders leave them, brought to 8-bit RGBA
// one row at a time, so that a large picture never exists as RGBA in full.
// Chroma is taken from the nearest sample (no interpolation) and the matrix
// and range come from the picture's nclx values, as libheif converts, so that
// a picture converted here and one converted by libheif differ by a unit at
// most.
#pragma once

#include <cstdint>

namespace glyphmint::modules {

// The planes of a decoded picture. Samples of more than 8 bits are 16-bit
// words in native byte order. A monochrome picture has no Cb and Cr planes.
struct YCbCrPlanes {
  int width = 0, height = 0;
  int bits = 8;                            // of Y, Cb and Cr
  int chromaShiftX = 1, chromaShiftY = 1;  // 4:2:0 halves both, 4:2:2 the width
  const std::uint8_t* y = nullptr;
  const std::uint8_t* cb = nullptr;
  const std::uint8_t* cr = nullptr;
  const std::uint8_t* alpha = nullptr;  // null: opaque
  int alphaBits = 8;
  int yStride = 0, cbStride = 0, crStride = 0, alphaStride = 0;  // in bytes
};

// How Y'CbCr becomes R'G'B'.
struct YCbCrMatrix {
  bool identity = false;  // G is Y, B is Cb, R is Cr (matrix coefficients 0)
  bool fullRange = true;
  float rCr = 0, gCb = 0, gCr = 0, bCb = 0;
};

// The matrix for H.273's matrix coefficients; false for the ones not
// handled here (YCgCo, chromaticity-derived, ICtCp...). Unspecified is
// BT.601, as libheif takes it.
bool MatrixForCoefficients(int matrixCoefficients, bool fullRange, YCbCrMatrix* matrix);

// True when the planes describe a picture that `ConvertRow` can read: sizes,
// strides and depths consistent.
bool PlanesAreUsable(const YCbCrPlanes& planes);

// Row `y` of the picture as width pixels of 8-bit RGBA, colour not
// premultiplied by the alpha the planes give.
void ConvertRow(const YCbCrPlanes& planes, const YCbCrMatrix& matrix, int y, std::uint8_t* rgba);

}  // namespace glyphmint::modules
