// PNG: every colour type and bit depth, interlacing, transparency, and the
// colour chunks, on files written by the small PNG writer of the test support
// so that the expected pixels follow from the samples alone.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

int ChannelsOf(int colourType) {
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// A sample of `bitDepth` bits as 8 bits: 16-bit samples rounded to nearest.
int To8(std::uint16_t v, int bitDepth) {
  if (bitDepth == 16) return (v * 255 + 32767) / 65535;
  return v * 255 / ((1 << bitDepth) - 1);
}

Rgba ExpectedPixel(const PngPicture& picture, int x, int y) {
  const int channels = ChannelsOf(picture.colourType);
  const std::uint16_t* s =
      &picture.samples[(std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) *
                       std::size_t(channels)];
  const int d = picture.bitDepth;
  const Bytes& t = picture.transparency;
  auto be16 = [&](std::size_t i) { return std::uint16_t((t[i] << 8) | t[i + 1]); };
  switch (picture.colourType) {
    case 0: {
      const int g = To8(s[0], d);
      return {g, g, g, !t.empty() && s[0] == be16(0) ? 0 : 255};
    }
    case 2: {
      const bool clear = !t.empty() && s[0] == be16(0) && s[1] == be16(2) && s[2] == be16(4);
      return {To8(s[0], d), To8(s[1], d), To8(s[2], d), clear ? 0 : 255};
    }
    case 3: {
      const std::size_t i = s[0];
      return {picture.palette[i * 3], picture.palette[i * 3 + 1], picture.palette[i * 3 + 2],
              i < t.size() ? t[i] : 255};
    }
    case 4: {
      const int g = To8(s[0], d);
      return {g, g, g, To8(s[1], d)};
    }
    default:
      return {To8(s[0], d), To8(s[1], d), To8(s[2], d), To8(s[3], d)};
  }
}

struct FormatCase {
  int colourType;
  int bitDepth;
  bool interlaced;
  bool transparency;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << "colour type " << c.colourType << ", " << c.bitDepth << " bits"
       << (c.interlaced ? ", interlaced" : "") << (c.transparency ? ", tRNS" : "");
}

std::string FormatName(const ::testing::TestParamInfo<FormatCase>& info) {
  static const char* const kTypes[] = {"Grey", "", "Rgb", "Palette", "GreyAlpha", "", "Rgba"};
  const FormatCase& c = info.param;
  return std::string(kTypes[c.colourType]) + std::to_string(c.bitDepth) +
         (c.interlaced ? "Interlaced" : "") + (c.transparency ? "Trns" : "");
}

// A 13 × 11 picture of random samples (odd sides exercise partial bytes and
// every Adam7 pass), with samples that tell rounding from truncation up front.
PngPicture RandomPicture(const FormatCase& c) {
  PngPicture picture;
  picture.width = 13;
  picture.height = 11;
  picture.colourType = c.colourType;
  picture.bitDepth = c.bitDepth;
  picture.interlaced = c.interlaced;
  std::mt19937 random(unsigned(c.colourType * 100 + c.bitDepth * 2 + c.interlaced));
  const int channels = ChannelsOf(c.colourType);
  const unsigned paletteSize = c.colourType == 3 ? std::min(1u << c.bitDepth, 200u) : 0;
  const unsigned maxSample = paletteSize ? paletteSize - 1 : (1u << c.bitDepth) - 1;
  picture.samples.resize(std::size_t(picture.width) * std::size_t(picture.height) *
                         std::size_t(channels));
  for (auto& s : picture.samples)
    s = std::uint16_t(std::uniform_int_distribution<unsigned>(0, maxSample)(random));
  if (c.bitDepth == 16) {
    // 0x00FF is 0.99 of a level: 1 when rounded, 0 when the low byte is cut.
    const std::uint16_t edges[] = {0x00FF, 0x0080, 0x0081, 0x8080, 0xFFFF, 0x7F80, 0x0000, 0x017F};
    for (std::size_t i = 0; i < std::size(edges) && i < picture.samples.size(); ++i)
      picture.samples[i] = edges[i];
  }
  for (unsigned i = 0; i < paletteSize * 3; ++i) picture.palette.push_back(std::uint8_t(random()));
  if (c.transparency) {
    if (c.colourType == 3) {
      for (unsigned i = 0; i < paletteSize / 2; ++i)
        picture.transparency.push_back(std::uint8_t(random()));
    } else {
      // The colour of a pixel that occurs, so that some pixels match.
      for (int i = 0; i < channels; ++i)
        PutBE16(picture.transparency, picture.samples[std::size_t(i)]);
    }
  }
  return picture;
}

class PngFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PngFormats, DecodeToTheExpectedRGBA) {
  const PngPicture picture = RandomPicture(GetParam());
  const DecodedImage image = Decode(EncodePng(picture));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->pixelsWide(), picture.width);
  ASSERT_EQ(bitmap->pixelsHigh(), picture.height);
  int mismatches = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (PixelAt(*bitmap, x, y) != ExpectedPixel(picture, x, y) && ++mismatches <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << PixelAt(*bitmap, x, y)
                      << ", want " << ExpectedPixel(picture, x, y);
  EXPECT_EQ(mismatches, 0);
}

std::vector<FormatCase> AllFormats() {
  const std::pair<int, std::vector<int>> depths[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<FormatCase> cases;
  for (const auto& [type, list] : depths)
    for (int depth : list)
      for (bool interlaced : {false, true}) {
        cases.push_back({type, depth, interlaced, false});
        if (type == 0 || type == 2 || type == 3) cases.push_back({type, depth, interlaced, true});
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryColourTypeAndDepth, PngFormats, ::testing::ValuesIn(AllFormats()),
                         FormatName);

//------------------------------------------------------------------------------
// Colour chunks

PngChunk Gamma(double gamma) {
  PngChunk chunk{"gAMA", {}};
  PutBE32(chunk.data, std::uint32_t(std::lround(gamma * 100000)));
  return chunk;
}

PngChunk Chromaticities(const double (&xy)[8]) {
  PngChunk chunk{"cHRM", {}};
  for (double v : xy) PutBE32(chunk.data, std::uint32_t(std::lround(v * 100000)));
  return chunk;
}

PngChunk IccProfile(const Bytes& profile) {
  PngChunk chunk{"iCCP", {'i', 'c', 'c', 0, 0}};
  const Bytes packed = ZlibStored(profile);
  chunk.data.insert(chunk.data.end(), packed.begin(), packed.end());
  return chunk;
}

// A flat 4 × 4 picture of one colour, grey or RGB.
PngPicture Flat(int colourType, std::vector<std::uint16_t> colour, std::vector<PngChunk> chunks) {
  PngPicture picture;
  picture.width = picture.height = 4;
  picture.colourType = colourType;
  for (int i = 0; i < 16; ++i)
    picture.samples.insert(picture.samples.end(), colour.begin(), colour.end());
  picture.colourChunks = std::move(chunks);
  return picture;
}

Rgba FirstPixel(const PngPicture& picture) {
  const DecodedImage image = Decode(EncodePng(picture));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  return bitmap ? PixelAt(*bitmap, 0, 0) : Rgba{-1, -1, -1, -1};
}

TEST(PngColour, FileGammaIsCorrectedUnlessTheFileIsSrgb) {
  // Linear 128 (half the light) shows as about 186 on an sRGB display.
  const Rgba linear = FirstPixel(Flat(0, {128}, {Gamma(1.0)}));
  EXPECT_GE(linear.r, 184);
  EXPECT_LE(linear.r, 190);
  EXPECT_EQ(linear.g, linear.r);
  EXPECT_EQ(FirstPixel(Flat(0, {128}, {Gamma(1 / 2.2)})), (Rgba{128, 128, 128, 255}));
  PngChunk srgb{"sRGB", {0}};
  EXPECT_EQ(FirstPixel(Flat(0, {128}, {srgb, Gamma(1.0)})), (Rgba{128, 128, 128, 255}));
}

// RGB in the space of `primaries` (white D65) and gamma 2.2, to sRGB, by
// the textbook matrices: an independent check on the lcms2 path.
Rgba ToSrgbByMatrices(const double (&xy)[8], const int (&rgb)[3]) {
  auto matrixFor = [](const double(&p)[8], double m[3][3]) {
    const double wx = p[0], wy = p[1];
    double primaries[3][3];  // columns: XYZ of R, G, B with Y = 1
    for (int c = 0; c < 3; ++c) {
      const double x = p[2 + 2 * c], y = p[3 + 2 * c];
      primaries[0][c] = x / y, primaries[1][c] = 1, primaries[2][c] = (1 - x - y) / y;
    }
    const double white[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    // Solve primaries · s = white (Cramer's rule).
    auto det = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(primaries);
    for (int c = 0; c < 3; ++c) {
      double a[3][3];
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) a[r][k] = k == c ? white[r] : primaries[r][k];
      const double s = det(a) / d;
      for (int r = 0; r < 3; ++r) m[r][c] = primaries[r][c] * s;
    }
  };
  auto invert = [](const double m[3][3], double out[3][3]) {
    const double d = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / d;
      }
  };
  static constexpr double kSrgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  double source[3][3], srgb[3][3], toSrgb[3][3];
  matrixFor(xy, source);
  matrixFor(kSrgb, srgb);
  invert(srgb, toSrgb);
  double linear[3], xyz[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) linear[c] = std::pow(rgb[c] / 255.0, 2.2);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) xyz[r] += source[r][c] * linear[c];
  int out[3];
  for (int r = 0; r < 3; ++r) {
    double v = 0;
    for (int c = 0; c < 3; ++c) v += toSrgb[r][c] * xyz[c];
    v = std::clamp(v, 0.0, 1.0);
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[r] = int(std::lround(v * 255));
  }
  return {out[0], out[1], out[2], 255};
}

TEST(PngColour, ChromaticitiesOtherThanSrgbAreConverted) {
  // Adobe RGB (1998) primaries.
  const double adobe[8] = {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
  const int colours[][3] = {{120, 160, 90}, {200, 60, 40}, {30, 90, 180}};
  for (const auto& c : colours) {
    const Rgba got =
        FirstPixel(Flat(2, {std::uint16_t(c[0]), std::uint16_t(c[1]), std::uint16_t(c[2])},
                        {Gamma(1 / 2.2), Chromaticities(adobe)}));
    const Rgba want = ToSrgbByMatrices(adobe, c);
    EXPECT_TRUE(Near(got, want, 2)) << "got " << got << ", want " << want;
    EXPECT_FALSE(Near(got, {c[0], c[1], c[2], 255}, 4)) << "left unconverted";
  }
  // sRGB's own chromaticities change nothing.
  const double srgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  EXPECT_EQ(FirstPixel(Flat(2, {120, 160, 90}, {Gamma(1 / 2.2), Chromaticities(srgb)})),
            (Rgba{120, 160, 90, 255}));
}

TEST(PngColour, EmbeddedProfilesAreConvertedUnlessSrgb) {
  // Linear 128 is sRGB 188.
  EXPECT_TRUE(Near(FirstPixel(Flat(2, {128, 128, 128}, {IccProfile(LinearRgbProfile())})),
                   {188, 188, 188, 255}, 1));
  EXPECT_TRUE(
      Near(FirstPixel(Flat(0, {128}, {IccProfile(LinearGrayProfile())})), {188, 188, 188, 255}, 1));
  EXPECT_EQ(FirstPixel(Flat(2, {128, 64, 32}, {IccProfile(SrgbProfile())})),
            (Rgba{128, 64, 32, 255}));
  // A profile that cannot be read is ignored, not fatal.
  Bytes garbage(600, 0x5A);
  EXPECT_EQ(FirstPixel(Flat(2, {128, 64, 32}, {IccProfile(garbage)})), (Rgba{128, 64, 32, 255}));
}

TEST(PngDecoder, RefusesImagesAboveThePixelLimit) {
  // 10^10 pixels: refused from the header, long before any row is missing.
  EXPECT_EQ(Decode(PngDeclaring(100000, 100000)).status, DecodeStatus::kTooLarge);
  // Within the limit the same kind of file fails only for its missing rows;
  // a whole small file decodes at exactly the limit and not one pixel below.
  const Bytes small = EncodePng(Flat(0, {7}, {}));
  EXPECT_TRUE(Decode(small, {.maxPixels = 16}));
  EXPECT_EQ(Decode(small, {.maxPixels = 15}).status, DecodeStatus::kTooLarge);
}

}  // namespace
}  // namespace glyphmint::codecs_test
