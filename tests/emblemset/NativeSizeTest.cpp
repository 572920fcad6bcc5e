// Size normalisation before building: a bitmap's pixel size wins over the
// image's logical size; other representations keep the logical size.
#include <gtest/gtest.h>

#include "emblemset/NativeSize.h"
#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/Image.h"

namespace glyphmint {
namespace {

TEST(NormaliseImageSize, BitmapPixelSizeBecomesTheLogicalSize) {
  auto image = Image::initWithSize({150, 150});
  ASSERT_TRUE(image);
  auto bitmap = BitmapImageRep::makeRGBA8(300, 300, false);
  // 300 pixels shown at 150 units is two pixels per unit. Normalising must raise both the image
  // and its representation to 300, or the two sizes would disagree.
  bitmap->setSize({150, 150});
  image->addRepresentation(bitmap);
  NormaliseImageSize(*image);
  EXPECT_EQ(image->size(), (Size{300, 300}));
  EXPECT_EQ(bitmap->size(), (Size{300, 300}));
}

// The least a vector representation needs in order to exist: it has no pixel size to offer, and
// renderInto reports success without drawing.
class FixedVector final : public VectorImageRep {
 public:
  std::shared_ptr<ImageRep> copy() const override { return std::make_shared<FixedVector>(*this); }
  bool renderInto(const CanvasView&, Rect, bool) const override { return true; }
};

TEST(NormaliseImageSize, VectorImagesKeepTheirLogicalSize) {
  auto image = Image::initWithSize({100, 50});
  ASSERT_TRUE(image);
  auto vector = std::make_shared<FixedVector>();
  // Width and height differ, so a result made square or with its sides swapped would fail the
  // check.
  vector->setSize({100, 50});
  image->addRepresentation(vector);
  NormaliseImageSize(*image);
  EXPECT_EQ(image->size(), (Size{100, 50}));
}

}  // namespace
}  // namespace glyphmint
