// WebP: lossless, lossy, alpha, the first frame of an animation and the ICC
// profile of the container, on files Pillow writes.

#include <gtest/gtest.h>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

INSTANTIATE_TEST_SUITE_P(Webp, PictureFiles,
                         ::testing::Values(PictureFile{"lossless.webp", 0},
                                           PictureFile{"lossy.webp", 12},
                                           PictureFile{"alpha.webp", 0, true},
                                           PictureFile{"alpha-lossy.webp", 12, true},
                                           // The first frame, not the dark second one.
                                           PictureFile{"animated.webp", 0}),
                         PictureFileName);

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
