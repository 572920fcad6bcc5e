/*
 * Turns planar luma and chroma into interleaved 8-bit RGBA, one row per call. The matrix is
 * derived first from two luma weights, and the plane layout is checked separately. ConvertRow then
 * trusts both: it tests neither strides, depths nor y, so PlanesAreUsable must have returned true
 * and y must lie in [0, height). Nothing is kept between calls, so rows can be converted in any
 * order.
 */
#include "platform/imaging/codecs/modules/YCbCrRows.h"

#include <cmath>
#include <cstring>

namespace glyphmint::modules {
namespace {

// The luma and blue weights behind each matrix (H.273 table 4).
struct Weights {
  float kr, kb;
};

bool WeightsFor(int matrixCoefficients, Weights* weights) {
  switch (matrixCoefficients) {
    case 1:  // BT.709
      *weights = {0.2126f, 0.0722f};
      return true;
    case 2:  // unspecified: taken as BT.601
    case 5:  // BT.470 B/G
    case 6:  // BT.601
      *weights = {0.299f, 0.114f};
      return true;
    case 4:  // FCC
      *weights = {0.30f, 0.11f};
      return true;
    case 7:  // SMPTE 240M
      *weights = {0.212f, 0.087f};
      return true;
    case 9:  // BT.2020, non-constant luminance
      *weights = {0.2627f, 0.0593f};
      return true;
    default:
      return false;
  }
}

inline unsigned Sample(const std::uint8_t* row, int x, bool wide) {
  if (!wide) return row[x];
  std::uint16_t value;
  // Rows are byte pointers with no promise of 16-bit alignment, so the word is copied rather than
  // read through a cast.
  std::memcpy(&value, row + 2 * x, 2);
  return value;
}

// To 8 bits from a value on the scale of `bits`, rounded and clipped.
inline std::uint8_t To8(float value, float maximum, float scale) {
  // Written as a negation so that NaN also gives 0 and never reaches the integer cast.
  if (!(value > 0)) return 0;
  if (value > maximum) value = maximum;
  const int v = int(value * scale + 0.5f);
  return std::uint8_t(v > 255 ? 255 : v);
}

}  // namespace

bool MatrixForCoefficients(int matrixCoefficients, bool fullRange, YCbCrMatrix* matrix) {
  YCbCrMatrix m;
  m.fullRange = fullRange;
  if (matrixCoefficients == 0) {
    m.identity = true;
    *matrix = m;
    return true;
  }
  Weights w{};
  // On failure *matrix keeps its old contents.
  if (!WeightsFor(matrixCoefficients, &w)) return false;
  const float kg = 1 - w.kr - w.kb;
  m.rCr = 2 * (1 - w.kr);
  m.bCb = 2 * (1 - w.kb);
  // Green is what remains of luma once weighted red and blue are taken out, hence the division by
  // kg. BT.601: kg = 0.587, gCb = -2 * 0.114 * 0.886 / 0.587, about -0.344.
  m.gCb = -2 * w.kb * (1 - w.kb) / kg;
  m.gCr = -2 * w.kr * (1 - w.kr) / kg;
  *matrix = m;
  return true;
}

bool PlanesAreUsable(const YCbCrPlanes& p) {
  if (p.width <= 0 || p.height <= 0 || !p.y || p.bits < 8 || p.bits > 16) return false;
  if (p.chromaShiftX < 0 || p.chromaShiftX > 1 || p.chromaShiftY < 0 || p.chromaShiftY > 1)
    return false;
  const long sampleBytes = p.bits > 8 ? 2 : 1;
  if (p.yStride < p.width * sampleBytes) return false;
  // ConvertRow tests only the Cb row before reading both, so one plane without the other is
  // refused.
  if ((p.cb == nullptr) != (p.cr == nullptr)) return false;
  if (p.cb) {
    // Rounded up for odd widths: width 5 with shift 1 needs 3 samples, as x = 4 reads chroma
    // sample 2.
    const long chromaWidth = (long(p.width) + p.chromaShiftX) >> p.chromaShiftX;
    if (p.cbStride < chromaWidth * sampleBytes || p.crStride < chromaWidth * sampleBytes)
      return false;
  }
  if (p.alpha) {
    if (p.alphaBits < 8 || p.alphaBits > 16) return false;
    if (p.alphaStride < p.width * (p.alphaBits > 8 ? 2 : 1)) return false;
  }
  return true;
}

void ConvertRow(const YCbCrPlanes& p, const YCbCrMatrix& m, int y, std::uint8_t* rgba) {
  const bool wide = p.bits > 8;
  const float maximum = float((1 << p.bits) - 1);
  const float scale = 255.0f / maximum;
  const float half = float(1 << (p.bits - 1));
  // Limited range: luma from 16 to 235, chroma from 16 to 240 (8-bit scale).
  const float offset = float(16 << (p.bits - 8));
  const float lumaGain = m.fullRange ? 1.0f : 255.0f / 219.0f;
  const float chromaGain = m.fullRange ? 1.0f : 255.0f / 224.0f;
  const std::uint8_t* yRow = p.y + std::size_t(y) * std::size_t(p.yStride);
  const int chromaY = y >> p.chromaShiftY;
  const std::uint8_t* cbRow =
      p.cb ? p.cb + std::size_t(chromaY) * std::size_t(p.cbStride) : nullptr;
  const std::uint8_t* crRow =
      p.cr ? p.cr + std::size_t(chromaY) * std::size_t(p.crStride) : nullptr;
  const std::uint8_t* aRow =
      p.alpha ? p.alpha + std::size_t(y) * std::size_t(p.alphaStride) : nullptr;
  const bool wideAlpha = p.alphaBits > 8;
  const int alphaShift = p.alphaBits > 8 ? p.alphaBits - 8 : 0;
  for (int x = 0; x < p.width; ++x, rgba += 4) {
    float luma = float(Sample(yRow, x, wide));
    // At 8 bits, 16 becomes 0 and 235 becomes 219 * 255 / 219 = 255; values outside that range are
    // clipped in To8.
    if (!m.fullRange) luma = (luma - offset) * lumaGain;
    if (!cbRow) {
      rgba[0] = rgba[1] = rgba[2] = To8(luma, maximum, scale);
    } else {
      const int cx = x >> p.chromaShiftX;
      float cb = float(Sample(cbRow, cx, wide));
      float cr = float(Sample(crRow, cx, wide));
      if (m.identity) {
        // These planes carry blue and red here, so they take luma's offset and gain instead of
        // being centred on half.
        if (!m.fullRange) cb = (cb - offset) * lumaGain, cr = (cr - offset) * lumaGain;
        rgba[0] = To8(cr, maximum, scale);
        rgba[1] = To8(luma, maximum, scale);
        rgba[2] = To8(cb, maximum, scale);
      } else {
        cb = (cb - half) * chromaGain;
        cr = (cr - half) * chromaGain;
        rgba[0] = To8(luma + m.rCr * cr, maximum, scale);
        rgba[1] = To8(luma + m.gCb * cb + m.gCr * cr, maximum, scale);
        rgba[2] = To8(luma + m.bCb * cb, maximum, scale);
      }
    }
    // Alpha has its own depth and is never range-expanded; low bits are dropped, so 10-bit 1023 >>
    // 2 gives 255.
    rgba[3] = aRow ? std::uint8_t(Sample(aRow, x, wideAlpha) >> alphaShift) : 255;
  }
}

}  // namespace glyphmint::modules
