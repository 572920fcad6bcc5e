// Resampling an image into a transparent icon square: the fitted size, the
// centring offsets with their half-covered edges, and what is left untouched.
#include <gtest/gtest.h>

#include <cmath>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace glyphmint {
namespace {

using testing::Pixels;
using testing::Rgba;

// A vector drawing that records the rectangle and settings it was drawn with.
class RecordingVectorRep : public VectorImageRep {
 public:
  std::shared_ptr<ImageRep> copy() const override {
    return std::make_shared<RecordingVectorRep>(*this);
  }
  bool renderInto(const CanvasView&, Rect rect, bool antialias) const override {
    *log_ = {true, rect, antialias, GraphicsContext::currentContext()->imageInterpolation()};
    return true;
  }
  struct Log {
    bool drawn = false;
    Rect rect;
    bool antialias = false;
    unsigned interpolation = 0;
  };
  std::shared_ptr<Log> log() const { return log_; }

 private:
  std::shared_ptr<Log> log_ = std::make_shared<Log>();  // shared with copies
};

std::unique_ptr<Image> imageWith(std::shared_ptr<ImageRep> rep, Size size) {
  auto image = Image::initWithSize(size);
  image->addRepresentation(std::move(rep));
  return image;
}

std::unique_ptr<Image> opaqueImage(int width, int height) {
  return imageWith(testing::solidBitmap(width, height, {255, 255, 255, 255}),
                   Size{float(width), float(height)});
}

Pixels pixelsOf(Image& square, int side) {
  EXPECT_TRUE(square.lockFocus());
  Pixels pixels = testing::captureFocused(side, side);
  square.unlockFocus();
  return pixels;
}

// Part of pixel [i, i + 1) inside [begin, end).
double covered(int i, double begin, double end) {
  return std::clamp(std::min(i + 1.0, end) - std::max(double(i), begin), 0.0, 1.0);
}

struct GeometryCase {
  int width, height, side;
  // Where the picture is drawn, in drawing units (origin bottom left).
  float x, y, scaledWidth, scaledHeight;
};

class ResampleGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ResampleGeometryTest, FitsAndCentresThePicture) {
  const GeometryCase& c = GetParam();

  // The rectangle handed to drawing, exactly.
  auto vector = std::make_shared<RecordingVectorRep>();
  auto log = vector->log();
  auto vectorImage = imageWith(vector, Size{float(c.width), float(c.height)});
  ASSERT_NE(resampleImage(*vectorImage, c.side, 3), nullptr);
  if (c.scaledWidth > 0 && c.scaledHeight > 0) {
    ASSERT_TRUE(log->drawn);
    EXPECT_EQ(log->rect.x, c.x);
    EXPECT_EQ(log->rect.y, c.y);
    EXPECT_EQ(log->rect.width, c.scaledWidth);
    EXPECT_EQ(log->rect.height, c.scaledHeight);
  } else {
    EXPECT_FALSE(log->drawn);
  }

  // Where an opaque bitmap lands: full alpha inside, the covered part of
  // each edge pixel, nothing outside.
  auto square = resampleImage(*opaqueImage(c.width, c.height), c.side, 3);
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(square->size(), (Size{float(c.side), float(c.side)}));
  const Pixels pixels = pixelsOf(*square, c.side);
  const double top = c.side - (double(c.y) + c.scaledHeight), bottom = c.side - double(c.y);
  for (int row = 0; row < c.side; ++row) {
    for (int column = 0; column < c.side; ++column) {
      const double coverage =
          covered(column, c.x, double(c.x) + c.scaledWidth) * covered(row, top, bottom);
      ASSERT_NEAR(pixels.alpha(column, row), 255 * coverage, 1.0) << column << "," << row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ResampleGeometryTest,
    ::testing::Values(GeometryCase{1024, 512, 512, 0, 128, 512, 256},
                      GeometryCase{640, 480, 512, 0, 64, 512, 384},
                      // t = 341.33: drawn at y 85.5, rows 85 and 426 half covered.
                      GeometryCase{1536, 1024, 512, 0, 85.5f, 512, 341},
                      GeometryCase{300, 200, 16, 0, 2.5f, 16, 11},
                      GeometryCase{200, 300, 32, 5.5f, 0, 21, 32},
                      // t = 10.5 exactly rounds up.
                      GeometryCase{32, 21, 16, 0, 2.5f, 16, 11},
                      // t = 511.5 rounds up to the whole side.
                      GeometryCase{1023, 1024, 512, 0, 0, 512, 512},
                      GeometryCase{37, 37, 16, 0, 0, 16, 16},
                      GeometryCase{5, 5, 128, 0, 0, 128, 128},
                      // t = 0.16: nothing is drawn.
                      GeometryCase{100, 1, 16, 0, 8, 16, 0}),
    [](const auto& test) {
      const GeometryCase& c = test.param;
      return std::to_string(c.width) + "x" + std::to_string(c.height) + "to" +
             std::to_string(c.side);
    });

TEST(ResampleImage, HalfCoveredEdgeRowsOfAnOddMargin) {
  // 1536 × 1024 into 512: 341 rows high at y = 85.5, so canvas rows 85 and
  // 426 are covered by half.
  auto square = resampleImage(*opaqueImage(1536, 1024), 512, 3);
  const Pixels pixels = pixelsOf(*square, 512);
  for (int x : {0, 200, 511}) {
    EXPECT_EQ(pixels.alpha(x, 84), 0);
    EXPECT_NEAR(pixels.alpha(x, 85), 128, 1);
    EXPECT_EQ(pixels.alpha(x, 86), 255);
    EXPECT_EQ(pixels.alpha(x, 425), 255);
    EXPECT_NEAR(pixels.alpha(x, 426), 128, 1);
    EXPECT_EQ(pixels.alpha(x, 427), 0);
  }
}

TEST(ResampleImage, FitsABitmapByItsPixelsNotItsLogicalSize) {
  // 64 × 32 pixels, red left half and blue right half, carried at half its
  // pixel size: the whole bitmap is drawn into 16 × 8.
  auto halves = testing::makeRGBA(64, 32, true, [](int x, int) {
    return x < 32 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
  });
  halves->setSize(Size{32, 16});
  auto half = imageWith(halves, Size{32, 16});
  const Pixels pixels = pixelsOf(*resampleImage(*half, 16, 3), 16);
  EXPECT_EQ(pixels.at(0, 7), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixels.at(15, 7), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixels.alpha(8, 3), 0);
  EXPECT_EQ(pixels.alpha(8, 4), 255);
  EXPECT_EQ(pixels.alpha(8, 11), 255);
  EXPECT_EQ(pixels.alpha(8, 12), 0);

  // A logical size of another shape is overruled by the pixels too.
  auto stretched = imageWith(testing::solidBitmap(64, 32, {255, 255, 255, 255}), Size{10, 40});
  const Pixels wide = pixelsOf(*resampleImage(*stretched, 16, 3), 16);
  EXPECT_EQ(wide.alpha(0, 3), 0);
  EXPECT_EQ(wide.alpha(0, 4), 255);
  EXPECT_EQ(wide.alpha(15, 11), 255);
}

TEST(ResampleImage, AReducedDecodeIsFittedAsTheFullPicture) {
  // A 6002 x 4001 picture held in 1500 x 1001 stored pixels, whose own ratio
  // would give t = 341.7 -> 342 rows. The native size decides:
  // t = 4001 * 512 / 6002 = 341.3 -> 341 rows, drawn at y 85.5.
  auto reduced = testing::solidBitmap(1500, 1001, {255, 255, 255, 255});
  reduced->setNativePixelSize(6002, 4001);
  reduced->setSize(Size{6002, 4001});
  auto image = imageWith(reduced, Size{6002, 4001});
  const Pixels pixels = pixelsOf(*resampleImage(*image, 512, 3), 512);
  EXPECT_EQ(pixels.alpha(100, 84), 0);
  EXPECT_NEAR(pixels.alpha(100, 85), 128, 1);
  EXPECT_EQ(pixels.alpha(100, 86), 255);
  EXPECT_NEAR(pixels.alpha(100, 426), 128, 1);
  EXPECT_EQ(pixels.alpha(100, 427), 0);
  EXPECT_EQ(image->size(), (Size{6002, 4001}));
}

TEST(ResampleImage, LeavesTheSourceImageAsItWas) {
  auto rep = testing::solidBitmap(64, 32, {255, 255, 255, 255});
  rep->setSize(Size{32, 16});
  auto image = imageWith(rep, Size{32, 16});
  ASSERT_NE(resampleImage(*image, 512, 3), nullptr);
  EXPECT_EQ(image->size(), (Size{32, 16}));
  EXPECT_EQ(rep->size(), (Size{32, 16}));
  EXPECT_FALSE(image->scalesWhenResized());
  ASSERT_EQ(image->representations().size(), 1u);
  EXPECT_EQ(image->representations()[0], rep);
}

TEST(ResampleImage, SetsAntialiasingAndInterpolationOnlyWhileDrawing) {
  auto outer = Image::initWithSize(Size{8, 8});
  ASSERT_TRUE(outer->lockFocus());
  GraphicsContext* context = GraphicsContext::currentContext();
  context->setShouldAntialias(false);
  context->setImageInterpolation(NSImageInterpolationNone);

  auto vector = std::make_shared<RecordingVectorRep>();
  auto log = vector->log();
  auto image = imageWith(vector, Size{10, 10});
  ASSERT_NE(resampleImage(*image, 32, NSImageInterpolationMedium), nullptr);
  EXPECT_TRUE(log->antialias);
  EXPECT_EQ(log->interpolation, unsigned(NSImageInterpolationMedium));

  EXPECT_EQ(GraphicsContext::currentContext(), context);
  EXPECT_FALSE(context->shouldAntialias());
  EXPECT_EQ(context->imageInterpolation(), unsigned(NSImageInterpolationNone));
  outer->unlockFocus();
  EXPECT_EQ(GraphicsContext::currentContext(), nullptr);
}

TEST(ResampleImage, SourcesWithNothingToDrawGiveATransparentSquare) {
  auto noRep = Image::initWithSize(Size{40, 30});
  auto zeroSize = Image::initWithSize(Size{0, 0});
  auto flatVector = std::make_shared<RecordingVectorRep>();
  auto zeroSizeVector = imageWith(flatVector, Size{0, 0});
  auto zeroWidthVector = imageWith(std::make_shared<RecordingVectorRep>(), Size{0, 30});
  for (const Image* image :
       {noRep.get(), zeroSize.get(), zeroSizeVector.get(), zeroWidthVector.get()}) {
    auto square = resampleImage(*image, 32, 3);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(square->size(), (Size{32, 32}));
    EXPECT_EQ(pixelsOf(*square, 32).bytes, std::vector<std::uint8_t>(32 * 32 * 4, 0));
  }
  EXPECT_FALSE(flatVector->log()->drawn);
}

TEST(ResampleImage, NullWhenTheSquareCannotBeMade) {
  auto image = opaqueImage(8, 8);
  EXPECT_EQ(resampleImage(*image, 0, 3), nullptr);
  EXPECT_EQ(resampleImage(*image, -16, 3), nullptr);
  EXPECT_EQ(GraphicsContext::currentContext(), nullptr);
}

}  // namespace
}  // namespace glyphmint
