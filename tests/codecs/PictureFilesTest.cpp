// The reference picture as each decoder reads it from the files Pillow
// writes; the decoders' tests list their files (see `PictureFiles`).

#include <gtest/gtest.h>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

TEST_P(PictureFiles, ShowTheQuadrants) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage image = Decode(PillowFixture(GetParam().file));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  ExpectQuadrants(*bitmap, kPictureWidth, kPictureHeight, GetParam().tolerance,
                  GetParam().withAlpha);
}

}  // namespace
}  // namespace glyphmint::codecs_test
