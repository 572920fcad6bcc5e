// The image model: sizes, representations, copies, focus, filling, capture.
#include <gtest/gtest.h>

#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace glyphmint {
namespace {

using testing::Rgba;

// A vector representation that only records how it was drawn.
class RecordingVectorRep : public VectorImageRep {
 public:
  // The copy takes over the recorded values too, so its call count continues from the source's
  // count.
  std::shared_ptr<ImageRep> copy() const override {
    return std::make_shared<RecordingVectorRep>(*this);
  }
  // Returning true makes the draw count as done, so a false result from drawInRect would have to
  // come from the code around it.
  bool renderInto(const CanvasView& target, Rect rect, bool antialias) const override {
    ++calls;
    lastTarget = target;
    lastRect = rect;
    lastAntialias = antialias;
    return true;
  }
  // Rendering is a const operation, so the record has to be mutable to be written from it.
  mutable int calls = 0;
  // Keeps the view as it was passed, so that the test can tell whether the focused canvas itself
  // was the target.
  mutable CanvasView lastTarget;
  mutable Rect lastRect;
  mutable bool lastAntialias = false;
};

// Zero is accepted because an image may exist before it has anything to draw on; focusing it is
// what fails. Negative, NaN and infinite sides are refused at once.
TEST(ImageTest, InitWithSizeRefusesSizesThatCannotBeDrawn) {
  EXPECT_NE(Image::initWithSize(Size{0, 0}), nullptr);
  EXPECT_NE(Image::initWithSize(Size{16, 16}), nullptr);
  EXPECT_EQ(Image::initWithSize(Size{-1, 16}), nullptr);
  EXPECT_EQ(Image::initWithSize(Size{16, NAN}), nullptr);
  EXPECT_EQ(Image::initWithSize(Size{INFINITY, 16}), nullptr);
}

// Adding null must neither crash nor count as something drawable.
TEST(ImageTest, ValidOnlyWithADrawableRepresentation) {
  auto image = Image::initWithSize(Size{8, 8});
  EXPECT_FALSE(image->isValid());
  image->addRepresentation(nullptr);
  EXPECT_FALSE(image->isValid());
  image->addRepresentation(testing::solidBitmap(2, 2, {1, 2, 3, 255}));
  EXPECT_TRUE(image->isValid());
}

// Bitmaps are ranked by pixels: 64 × 32 and 32 × 64 both hold 2048, so the one added first wins.
// The vector comes last in the list and must still be chosen over both.
TEST(ImageTest, BestRepresentationPrefersVectorThenTheLargestBitmap) {
  auto image = Image::initWithSize(Size{32, 32});
  EXPECT_EQ(image->bestRepresentationForDevice(nullptr), nullptr);
  auto small = testing::solidBitmap(16, 16, {});
  auto large = testing::solidBitmap(64, 32, {});
  auto sameAsLarge = testing::solidBitmap(32, 64, {});
  image->addRepresentation(small);
  image->addRepresentation(large);
  image->addRepresentation(sameAsLarge);
  EXPECT_EQ(image->bestRepresentationForDevice(nullptr), large.get());  // first of the largest

  auto vector = std::make_shared<RecordingVectorRep>();
  image->addRepresentation(vector);
  EXPECT_EQ(image->bestRepresentationForDevice(nullptr), vector.get());
}

TEST(ImageTest, RepresentationsFollowTheSizeOnlyWhenScaling) {
  auto image = Image::initWithSize(Size{16, 16});
  auto rep = testing::solidBitmap(16, 16, {});
  image->addRepresentation(rep);

  image->setSize(Size{8, 4});
  EXPECT_EQ(rep->size(), (Size{16, 16}));

  image->setScalesWhenResized(true);
  // The image already has this size, yet the call must still reach the representation, so an
  // unchanged size is no reason to return early while scaling is on.
  image->setSize(Size{8, 4});
  EXPECT_EQ(image->size(), (Size{8, 4}));
  EXPECT_EQ(rep->size(), (Size{8, 4}));
  EXPECT_EQ(rep->pixelsWide(), 16);  // pixels are not touched
}

TEST(ImageTest, ResizingACopyLeavesTheOriginalAlone) {
  auto image = Image::initWithSize(Size{16, 16});
  auto rep = testing::solidBitmap(16, 16, {9, 9, 9, 255});
  image->addRepresentation(rep);

  auto copy = image->copy();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->representations().size(), 1u);
  // Representations are duplicated with the image; sharing them would let the resizing below reach
  // the original.
  EXPECT_NE(copy->representations()[0].get(), rep.get());
  copy->setScalesWhenResized(true);
  copy->setSize(Size{4, 2});
  // Changes the representation directly as well, not through its image, to show that its size is
  // its own.
  copy->representations()[0]->setSize(Size{3, 3});

  EXPECT_EQ(image->size(), (Size{16, 16}));
  EXPECT_EQ(rep->size(), (Size{16, 16}));
  EXPECT_FALSE(image->scalesWhenResized());
}

// The copy is cleared through a focus of its own, then the source is focused again and read. If
// the two still shared pixels once the copy was drawn on, the red would be gone.
TEST(ImageTest, ACopyOfADrawnImageHasPixelsOfItsOwn) {
  auto image = Image::initWithSize(Size{4, 4});
  ASSERT_TRUE(image->lockFocus());
  SetCurrentColor({1, 0, 0, 1});
  NSRectFill(NSMakeRect(0, 0, 4, 4));
  image->unlockFocus();

  auto copy = image->copy();
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->lockFocus());
  // Filling with the clear colour erases because NSRectFill replaces pixels; blending it would
  // leave the red and prove nothing.
  SetCurrentColor(NSColor::clearColor());
  NSRectFill(NSMakeRect(0, 0, 4, 4));
  copy->unlockFocus();

  ASSERT_TRUE(image->lockFocus());
  EXPECT_EQ(testing::captureFocused(4, 4).at(2, 2), (Rgba{255, 0, 0, 255}));
  image->unlockFocus();
}

// Contexts behave as a stack: locking pushes one with default settings, and unlocking brings back
// the previous one with its settings intact. The test starts and ends with no current context, so
// a focus leaked by an earlier test would fail it at once.
TEST(ImageTest, FocusNestsAndEachFocusHasItsOwnSettings) {
  EXPECT_EQ(GraphicsContext::currentContext(), nullptr);
  auto outer = Image::initWithSize(Size{4, 4});
  auto inner = Image::initWithSize(Size{2, 2});

  ASSERT_TRUE(outer->lockFocus());
  GraphicsContext* outerContext = GraphicsContext::currentContext();
  ASSERT_NE(outerContext, nullptr);
  EXPECT_EQ(&outerContext->image(), outer.get());
  // Both settings are moved away from their defaults, so a nested context that inherited them
  // would be noticed below.
  outerContext->setShouldAntialias(false);
  outerContext->setImageInterpolation(NSImageInterpolationNone);

  ASSERT_TRUE(inner->lockFocus());
  GraphicsContext* innerContext = GraphicsContext::currentContext();
  EXPECT_EQ(&innerContext->image(), inner.get());
  EXPECT_TRUE(innerContext->shouldAntialias());
  EXPECT_EQ(innerContext->imageInterpolation(), unsigned(NSImageInterpolationDefault));
  EXPECT_EQ(innerContext->canvas().width, 2);
  // Set on the inner context to show, after unlocking, that it did not spill over to the outer
  // one.
  innerContext->setImageInterpolation(NSImageInterpolationHigh);

  // The same image focused again, inside itself, gets a further context.
  ASSERT_TRUE(inner->lockFocus());
  EXPECT_NE(GraphicsContext::currentContext(), innerContext);
  inner->unlockFocus();
  EXPECT_EQ(GraphicsContext::currentContext(), innerContext);

  inner->unlockFocus();
  ASSERT_EQ(GraphicsContext::currentContext(), outerContext);
  EXPECT_FALSE(outerContext->shouldAntialias());
  EXPECT_EQ(outerContext->imageInterpolation(), unsigned(NSImageInterpolationNone));

  // An unmatched unlock must not pop whatever is on top, which here belongs to the other image.
  inner->unlockFocus();  // not focused: nothing happens
  EXPECT_EQ(GraphicsContext::currentContext(), outerContext);
  outer->unlockFocus();
  EXPECT_EQ(GraphicsContext::currentContext(), nullptr);
}

// The inner image is destroyed at the end of the block while still focused. Its context has to go
// with it, or the current context would refer to an image that no longer exists.
TEST(ImageTest, DestroyingAFocusedImageEndsItsFocus) {
  auto outer = Image::initWithSize(Size{4, 4});
  ASSERT_TRUE(outer->lockFocus());
  GraphicsContext* outerContext = GraphicsContext::currentContext();
  {
    auto inner = Image::initWithSize(Size{2, 2});
    ASSERT_TRUE(inner->lockFocus());
  }
  EXPECT_EQ(GraphicsContext::currentContext(), outerContext);
  outer->unlockFocus();
}

TEST(ImageTest, FocusNeedsACanvasOfAtLeastOnePixel) {
  auto empty = Image::initWithSize(Size{0, 0});
  EXPECT_FALSE(empty->lockFocus());
  EXPECT_EQ(GraphicsContext::currentContext(), nullptr);
  // Fractional sizes round up to whole pixels.
  auto fractional = Image::initWithSize(Size{2.5f, 0.25f});
  ASSERT_TRUE(fractional->lockFocus());
  // 2.5 becomes 3 columns, and 0.25 becomes 1 row instead of vanishing.
  EXPECT_EQ(GraphicsContext::currentContext()->canvas().width, 3);
  EXPECT_EQ(GraphicsContext::currentContext()->canvas().height, 1);
  fractional->unlockFocus();
  EXPECT_TRUE(fractional->isValid());  // the canvas is one of its representations
}

TEST(ImageTest, RectFillCopiesThePremultipliedColourIntoTheRectangleOnly) {
  auto image = Image::initWithSize(Size{4, 3});
  ASSERT_TRUE(image->lockFocus());
  SetCurrentColor({1.0f, 0.5f, 0.0f, 1.0f});
  NSRectFill(NSMakeRect(0, 0, 4, 3));
  // Copy, not blend: half-transparent white replaces what is there.
  SetCurrentColor({1, 1, 1, 0.5f});
  // Drawing counts y upwards while captured rows count downwards, so y = 0 on a canvas of three
  // rows is captured row 2.
  NSRectFill(NSMakeRect(1, 0, 2, 1));       // bottom row, middle two pixels
  NSRectFill(NSMakeRect(-10, 50, 100, 5));  // off the canvas: nothing
  // Fractional edges round to the nearest pixel edge, halves up (in y-up
  // drawing units): x 0.5 .. 1.5 is column 1, y 1.5 .. 2.5 is the top row.
  SetCurrentColor({0, 0, 0, 1});
  NSRectFill(NSMakeRect(0.5f, 1.5f, 1, 1));
  // Captures read the focused image, so this must come before the unlock.
  const testing::Pixels pixels = testing::captureFocused(4, 3);
  image->unlockFocus();

  // 0.5 × 255 = 127.5 rounds to 128. The white is stored premultiplied, so its colour samples are
  // 128 like its alpha.
  const Rgba orange{255, 128, 0, 255}, halfWhite{128, 128, 128, 128}, black{0, 0, 0, 255};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Rgba expected = (y == 2 && (x == 1 || x == 2)) ? halfWhite
                            : (y == 0 && x == 1)           ? black
                                                           : orange;
      EXPECT_EQ(pixels.at(x, y), expected) << x << "," << y;
    }
  }
}

TEST(ImageTest, CaptureHasTheCapturedLayoutTopRowFirst) {
  auto image = Image::initWithSize(Size{3, 2});
  ASSERT_TRUE(image->lockFocus());
  SetCurrentColor({0, 0, 1, 1});
  NSRectFill(NSMakeRect(0, 1, 3, 1));  // y = 1 is the upper row
  auto capture = BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, 3, 2));
  // Covers columns 2 and 3 and, in y-up units, rows 1 and 2. Only canvas pixel (2, 1) lies inside;
  // the other three pixels of the 2 × 2 capture are off the canvas.
  auto offCanvas = BitmapImageRep::initWithFocusedViewRect(NSMakeRect(2, 1, 2, 2));
  image->unlockFocus();

  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->pixelsWide(), 3);
  EXPECT_EQ(capture->pixelsHigh(), 2);
  EXPECT_EQ(capture->bitsPerSample(), 8);
  EXPECT_EQ(capture->samplesPerPixel(), 4);
  EXPECT_EQ(capture->bitsPerPixel(), 32);
  EXPECT_EQ(capture->bytesPerRow(), 12);
  EXPECT_FALSE(capture->isPlanar());
  EXPECT_TRUE(capture->hasAlpha());
  // No format flag is set, which means alpha last, premultiplied, with integer samples.
  EXPECT_EQ(capture->bitmapFormat(), 0u);
  const std::uint8_t* p = capture->bitmapData();
  EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{0, 0, 255, 255}));  // top row
  // Rows are 12 bytes long, so byte 12 starts the second one. It was never filled and stays
  // transparent.
  EXPECT_EQ((Rgba{p[12], p[13], p[14], p[15]}), (Rgba{0, 0, 0, 0}));  // bottom row

  // A rectangle reaching past the canvas: the part outside is transparent.
  ASSERT_NE(offCanvas, nullptr);
  const std::uint8_t* q = offCanvas->bitmapData();
  EXPECT_EQ(q[3], 0);        // above the canvas
  // The capture has 8-byte rows, so this is the alpha of the first pixel in its second row.
  EXPECT_EQ(q[8 + 3], 255);  // canvas pixel (2, top row)
  EXPECT_EQ(q[12 + 3], 0);   // right of the canvas
}

// Null covers both kinds of failure: no focused image, and a rectangle without a usable area. A
// side of 1e20 is finite but far beyond what an int can count, so it must be refused before any
// conversion.
TEST(ImageTest, CaptureNeedsAFocusAndAnArea) {
  EXPECT_EQ(BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, 4, 4)), nullptr);
  auto image = Image::initWithSize(Size{4, 4});
  ASSERT_TRUE(image->lockFocus());
  EXPECT_EQ(BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, 0, 4)), nullptr);
  EXPECT_EQ(BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, NAN, 4)), nullptr);
  EXPECT_EQ(BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, 4, 1e20f)), nullptr);
  image->unlockFocus();
}

// Without a focus the draw reports false and does not crash.
TEST(ImageTest, DrawingNeedsAFocus) {
  EXPECT_FALSE(testing::solidBitmap(2, 2, {0, 0, 0, 255})->drawInRect(NSMakeRect(0, 0, 2, 2)));
}

TEST(ImageTest, VectorRepresentationsRenderThemselvesIntoTheCanvas) {
  RecordingVectorRep vector;
  auto image = Image::initWithSize(Size{16, 8});
  ASSERT_TRUE(image->lockFocus());
  GraphicsContext::currentContext()->setShouldAntialias(false);
  // The x of 1.5 must reach the representation unrounded; placing fractional edges is left to the
  // renderer.
  EXPECT_TRUE(vector.drawInRect(NSMakeRect(1.5f, 2, 10, 4)));
  // An empty rectangle counts as a successful draw although the renderer is not called, which is
  // why the call count below is 1.
  EXPECT_TRUE(vector.drawInRect(NSMakeRect(0, 0, 0, 4)));  // no area: not rendered
  // Taken while focused, since there is no current context to ask after the unlock.
  const CanvasView canvas = GraphicsContext::currentContext()->canvas();
  image->unlockFocus();

  EXPECT_EQ(vector.calls, 1);
  EXPECT_EQ(vector.lastTarget.pixels, canvas.pixels);
  EXPECT_EQ(vector.lastTarget.width, 16);
  EXPECT_EQ(vector.lastTarget.height, 8);
  EXPECT_EQ(vector.lastRect.x, 1.5f);
  EXPECT_EQ(vector.lastRect.width, 10.0f);
  // The setting comes from the context, not from an argument to drawInRect.
  EXPECT_FALSE(vector.lastAntialias);
}

}  // namespace
}  // namespace glyphmint
