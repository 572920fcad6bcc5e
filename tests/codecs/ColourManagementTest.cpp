// The sRGB test on ICC profiles and the transforms to sRGB.

#include <gtest/gtest.h>

#include <lcms2.h>

#include "platform/imaging/codecs/colour/ColourManagement.h"
#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

using codecs::PixelLayout;
using codecs::SrgbTransform;

// `profile` saved again as a version 2 profile (ASCII 'desc' instead of v4's
// 'mluc').
Bytes AsVersion2(const Bytes& profile) {
  cmsHPROFILE h = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  cmsSetProfileVersion(h, 2.1);
  Bytes out = testing::ProfileBytes(h);
  cmsCloseProfile(h);
  return out;
}

// Display P3 colourants under the name sRGB.
Bytes MislabelledP3() {
  return testing::RgbProfile(testing::kDisplayP3Primaries, cmsBuildGamma(nullptr, 2.4),
                             "sRGB (not really)");
}

TEST(ColourManagement, TellsSrgbProfilesFromOthers) {
  struct Case {
    const char* name;
    Bytes profile;
    bool srgb;
  };
  const Bytes srgb = SrgbProfile();
  Bytes hugeTagCount = srgb;
  hugeTagCount[128] = hugeTagCount[129] = 0xFF;  // more tags than the profile holds
  Bytes tagsPastTheEnd = srgb;
  for (std::size_t i = 132 + 4; i < 132 + 12 * 3; i += 12) tagsPastTheEnd[i] = 0x7F;
  const Case cases[] = {
      {"lcms2 sRGB (v4, mluc)", srgb, true},
      {"lcms2 sRGB (v2, desc)", AsVersion2(srgb), true},
      {"sRGB under another name", UnnamedSrgbLikeProfile(false), true},
      {"sRGB primaries, gamma 2.2", UnnamedSrgbLikeProfile(true), false},
      {"Display P3", DisplayP3Profile(), false},
      {"Display P3 named sRGB", MislabelledP3(), false},
      {"linear RGB", LinearRgbProfile(), false},
      {"grey", LinearGrayProfile(), false},
      {"CMYK", ConstantGreyCmykProfile(), false},
      {"empty", {}, false},
      {"cut to its header", Bytes(srgb.begin(), srgb.begin() + 128), false},
      {"garbage", Bytes(4000, 0xA5), false},
      {"huge tag count", hugeTagCount, true},  // the tags that are there still say sRGB
      {"tag offsets past the end", tagsPastTheEnd, false},
  };
  for (const Case& c : cases) EXPECT_EQ(codecs::IsSrgbProfile(c.profile), c.srgb) << c.name;
}

TEST(ColourManagement, TransformsOnlyWhatNeedsIt) {
  EXPECT_EQ(SrgbTransform::FromIccProfile(SrgbProfile(), PixelLayout::kRGBA), nullptr);
  // A profile of another colour model than the pixels is of no use.
  EXPECT_EQ(SrgbTransform::FromIccProfile(LinearRgbProfile(), PixelLayout::kCMYK), nullptr);
  EXPECT_EQ(SrgbTransform::FromIccProfile(ConstantGreyCmykProfile(), PixelLayout::kRGB), nullptr);
  EXPECT_EQ(SrgbTransform::FromIccProfile(Bytes(4000, 0xA5), PixelLayout::kRGBA), nullptr);
}

TEST(ColourManagement, ConvertsEachLayoutAndKeepsAlpha) {
  // Linear 128 is sRGB 188; linear 255 stays 255.
  auto rgba = SrgbTransform::FromIccProfile(LinearRgbProfile(), PixelLayout::kRGBA);
  ASSERT_NE(rgba, nullptr);
  std::uint8_t pixels[8] = {128, 128, 128, 77, 255, 0, 0, 9};
  rgba->convert(pixels, pixels, 2);
  EXPECT_TRUE(Near({pixels[0], pixels[1], pixels[2], pixels[3]}, {188, 188, 188, 77}, 1));
  EXPECT_TRUE(Near({pixels[4], pixels[5], pixels[6], pixels[7]}, {255, 0, 0, 9}, 1));

  auto rgb = SrgbTransform::FromIccProfile(LinearRgbProfile(), PixelLayout::kRGB);
  ASSERT_NE(rgb, nullptr);
  const std::uint8_t packed[3] = {128, 128, 128};
  std::uint8_t out[4] = {0, 0, 0, 42};
  rgb->convert(packed, out, 1);
  EXPECT_TRUE(Near({out[0], out[1], out[2], out[3]}, {188, 188, 188, 42}, 1));

  // A grey profile reads the first byte of any layout but CMYK.
  for (PixelLayout layout : {PixelLayout::kGray, PixelLayout::kRGB, PixelLayout::kRGBA}) {
    auto grey = SrgbTransform::FromIccProfile(LinearGrayProfile(), layout);
    ASSERT_NE(grey, nullptr);
    const std::uint8_t in[4] = {128, 0, 0, 0};
    std::uint8_t o[4] = {0, 0, 0, 200};
    grey->convert(in, o, 1);
    EXPECT_TRUE(Near({o[0], o[1], o[2], o[3]}, {188, 188, 188, 200}, 1));
  }

  // Inverted CMYK is read as Adobe writes it (the constant profile cannot
  // tell, but the transform must still accept the layout).
  auto cmyk = SrgbTransform::FromIccProfile(ConstantGreyCmykProfile(), PixelLayout::kInvertedCMYK);
  ASSERT_NE(cmyk, nullptr);
  const std::uint8_t ink[4] = {10, 20, 30, 40};
  std::uint8_t grey[4] = {0, 0, 0, 255};
  cmyk->convert(ink, grey, 1);
  EXPECT_TRUE(Near({grey[0], grey[1], grey[2], grey[3]}, {119, 119, 119, 255}, 3));
}

TEST(ColourManagement, NaiveCmykUndoesAdobeInversion) {
  const std::uint8_t plain[8] = {0, 255, 255, 0, 0, 0, 0, 128};  // red; half black
  const std::uint8_t inverted[8] = {255, 0, 0, 255, 255, 255, 255, 127};
  for (bool invert : {false, true}) {
    std::uint8_t out[8] = {};
    codecs::ConvertCmykNaively(invert ? inverted : plain, invert, out, 2);
    EXPECT_EQ((Rgba{out[0], out[1], out[2], 0}), (Rgba{255, 0, 0, 0}));
    EXPECT_EQ((Rgba{out[4], out[5], out[6], 0}), (Rgba{127, 127, 127, 0}));
  }
}

}  // namespace
}  // namespace glyphmint::codecs_test
