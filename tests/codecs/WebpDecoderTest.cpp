// WebP: lossless, lossy, alpha, the first frame of an animation and the ICC
// profile of the container, on files Pillow writes.

#include <gtest/gtest.h>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

struct WebpCase {
  const char* file;
  int tolerance;
  bool withAlpha;
};

class WebpFiles : public ::testing::TestWithParam<WebpCase> {};

TEST_P(WebpFiles, ShowTheQuadrants) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage image = Decode(PillowFixture(GetParam().file));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  ExpectQuadrants(*bitmap, kPictureWidth, kPictureHeight, GetParam().tolerance,
                  GetParam().withAlpha);
}

INSTANTIATE_TEST_SUITE_P(Pillow, WebpFiles,
                         ::testing::Values(WebpCase{"lossless.webp", 0, false},
                                           WebpCase{"lossy.webp", 12, false},
                                           WebpCase{"alpha.webp", 0, true},
                                           WebpCase{"alpha-lossy.webp", 12, true},
                                           // The first frame, not the dark second one.
                                           WebpCase{"animated.webp", 0, false}),
                         [](const auto& test) {
                           std::string name = test.param.file;
                           name = name.substr(0, name.find('.'));
                           std::erase(name, '-');
                           return name;
                         });

TEST(WebpDecoder, ConvertsAnEmbeddedProfile) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage image = Decode(PillowFixture("linear.webp"));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_TRUE(Near(PixelAt(*bitmap, 8, 8), {188, 188, 188, 255}, 1)) << PixelAt(*bitmap, 8, 8);
}

TEST(WebpDecoder, RespectsThePixelLimit) {
  GLYPHMINT_REQUIRE_PILLOW();
  for (const char* file : {"lossless.webp", "animated.webp"}) {
    SCOPED_TRACE(file);
    const Bytes bytes = PillowFixture(file);
    EXPECT_TRUE(Decode(bytes, {.maxPixels = kPictureWidth * kPictureHeight}));
    EXPECT_EQ(Decode(bytes, {.maxPixels = kPictureWidth * kPictureHeight - 1}).status,
              DecodeStatus::kTooLarge);
  }
}

}  // namespace
}  // namespace glyphmint::codecs_test
