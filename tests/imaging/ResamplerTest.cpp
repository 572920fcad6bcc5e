// The resampler behind drawing a bitmap into a rectangle: placement, edge
// coverage, filters, compositing, source layouts, clipping, kernels, threads.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/imaging/Resampler.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace glyphmint {
namespace {

using testing::DrawSettings;
using testing::Pixels;
using testing::Rgba;

// Premultiplied white has colour samples equal to its alpha, so one sample is enough to check both
// coverage and colour.
constexpr Rgba kOpaqueWhite{255, 255, 255, 255};

// Restores the resampler's settings after a test that changes them.
class ResamplerSettings {
 public:
  // Being a destructor, it also runs when a failed ASSERT returns early from the test. The kernels
  // go back to the best available, the thread count to the value read at construction.
  ~ResamplerSettings() {
    resampler::SetKernels(resampler::Kernels::kBest);
    resampler::SetMaxThreads(threads_);
  }

 private:
  // Read when the object is made, so a test must declare it before changing the thread count.
  int threads_ = resampler::MaxThreads();
};

// A premultiplied picture without structure a filter could hide behind.
std::shared_ptr<BitmapImageRep> noisyPicture(int width, int height) {
  return testing::makeRGBA(width, height, true, [](int x, int y) {
    // The steps of 37 and 91 wrap around at 256, so neighbouring pixels differ strongly. Each
    // colour below is alpha times a factor of at most 255, divided by 255, so it cannot exceed
    // alpha and the picture remains valid as premultiplied.
    const std::uint8_t a = std::uint8_t((x * 37 + y * 91) % 256);
    return Rgba{std::uint8_t(a * ((x * 13 + y * 7) % 256) / 255),
                std::uint8_t(a * ((x ^ y) % 256) / 255), std::uint8_t(a * ((x * y) % 256) / 255),
                a};
  });
}

// With no scaling and a whole-pixel origin, each filter's weight has to fall on a single source
// pixel. Exact equality also rules out loss from conversion to the working format and back.
TEST(ResamplerTest, WholePixelPlacementAtTheSourceSizeCopiesEveryFilterExactly) {
  const auto source = noisyPicture(37, 23);
  for (unsigned interpolation : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(interpolation);
    // Canvas 50 × 40; rect origin (5, 7) puts the top source row on canvas
    // row 40 - (7 + 23) = 10.
    const Pixels out =
        testing::drawOnCanvas(*source, 50, 40, NSMakeRect(5, 7, 37, 23), {interpolation});
    // A failed draw gives an empty result, and reading pixels from that would run off the buffer,
    // so the size is checked first.
    ASSERT_EQ(out.width, 50);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 50; ++x) {
        // Columns 5 to 41 and rows 10 to 32 are covered; pixels around them must remain
        // transparent, so a filter may not bleed past the rectangle.
        const bool inside = x >= 5 && x < 42 && y >= 10 && y < 33;
        const std::uint8_t* p = source->bitmapData() + ((y - 10) * 37 + (x - 5)) * 4;
        const Rgba expected = inside ? Rgba{p[0], p[1], p[2], p[3]} : Rgba{};
        ASSERT_EQ(out.at(x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(ResamplerTest, NearestNeighbourEnlargesIntoBlocks) {
  const auto source = noisyPicture(3, 2);
  const Pixels out =
      testing::drawOnCanvas(*source, 12, 8, NSMakeRect(0, 0, 12, 8), {NSImageInterpolationNone});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      // Each source pixel becomes a 4 × 4 block: canvas columns 4 to 7 read source column 1. Both
      // count rows from the top, so no flip is needed.
      const std::uint8_t* p = source->bitmapData() + ((y / 4) * 3 + x / 4) * 4;
      ASSERT_EQ(out.at(x, y), (Rgba{p[0], p[1], p[2], p[3]})) << x << "," << y;
    }
  }
}

TEST(ResamplerTest, BilinearEnlargementOfAStep) {
  // Black then white, twice as wide: destination centres fall a quarter of a
  // source pixel from the source centres; the outer ones see one pixel only.
  const auto source = testing::makeRGBA(2, 1, true, [](int x, int) {
    return x == 0 ? Rgba{0, 0, 0, 255} : kOpaqueWhite;
  });
  const Pixels out =
      testing::drawOnCanvas(*source, 4, 1, NSMakeRect(0, 0, 4, 1), {NSImageInterpolationLow});
  // In source units the destination centres are 0.25, 0.75, 1.25 and 1.75, and the source centres
  // 0.5 and 1.5. The second pixel takes a quarter of white, 63.75, giving 64; the third takes
  // three quarters, 191.25, giving 191. The outer two lie beyond the last centres and are not
  // extrapolated.
  const std::uint8_t expected[4] = {0, 64, 191, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, 0).r, expected[x]) << x;
}

TEST(ResamplerTest, UnknownInterpolationValuesDrawAsBilinear) {
  const auto source = noisyPicture(40, 30);
  // Scaling with fractional edges makes the choice of filter visible; a whole-pixel copy would
  // look the same with each of them.
  const Rect rect = NSMakeRect(1.25f, 0.5f, 17, 13);
  EXPECT_EQ(testing::drawOnCanvas(*source, 20, 15, rect, {99}).bytes,
            testing::drawOnCanvas(*source, 20, 15, rect, {NSImageInterpolationLow}).bytes);
  EXPECT_EQ(testing::drawOnCanvas(*source, 20, 15, rect, {NSImageInterpolationDefault}).bytes,
            testing::drawOnCanvas(*source, 20, 15, rect, {NSImageInterpolationLow}).bytes);
}

// Where an opaque white square lands, and how much of each edge pixel it covers.
struct CoverageCase {
  // Used as the test's name suffix, for which gtest accepts letters, digits and underscores but no
  // spaces.
  const char* name;
  // In drawing units with y upwards, while the expected rows below count from the top of the
  // canvas.
  Rect rect;
  bool antialias;
  // Expected alpha of each canvas row (top first) and column on a 6 × 6 canvas.
  std::vector<int> rowAlpha;
  // Left column first. The two lists are multiplied, so a case needs six numbers each way instead
  // of 36.
  std::vector<int> columnAlpha;
};

class EdgeCoverageTest : public ::testing::TestWithParam<CoverageCase> {};

// A uniform source looks the same through any filter whose weights sum to one, so what varies in
// the alpha is the coverage of the rectangle's edges alone.
TEST_P(EdgeCoverageTest, OpaqueSourceCoversItsRectangle) {
  const CoverageCase& c = GetParam();
  const auto source = testing::solidBitmap(8, 8, kOpaqueWhite);
  for (unsigned interpolation : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(interpolation);
    const Pixels out = testing::drawOnCanvas(*source, 6, 6, c.rect, {interpolation, c.antialias});
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) {
        // Coverage multiplies: a corner pixel gets row × column.
        const int expected =
            int(std::lround(c.rowAlpha[std::size_t(y)] * c.columnAlpha[std::size_t(x)] / 255.0));
        // The table holds rounded numbers, so their product may differ by one from the exact
        // coverage. A half-covered row and column give 128 × 128/255 = 64.
        EXPECT_NEAR(out.alpha(x, y), expected, 1) << x << "," << y;
        EXPECT_EQ(out.at(x, y).r, out.alpha(x, y)) << "premultiplied white";
      }
    }
  }
}

// Rows are found by subtracting from the canvas height. In QuarterPixelEdges y runs from 1 to
// 3.75, so the top edge is at 6 - 3.75 = 2.25 and row 2 is three quarters covered: 191. Columns
// run from 0.25 to 5.25, giving 191 on the left and 64 on the right. In SnappedWithoutAntialias y
// runs from 0.5 to 3.25 and snaps to 1 and 3, which leaves rows 3 and 4. The y of 0.5 rounds up
// before the flip to top-first rows.
INSTANTIATE_TEST_SUITE_P(
    Placement, EdgeCoverageTest,
    ::testing::Values(CoverageCase{"WholePixels",
                                   {1, 1, 4, 3},
                                   true,
                                   {0, 0, 255, 255, 255, 0},
                                   {0, 255, 255, 255, 255, 0}},
                      // y = 0.5: the bottom edge at canvas y 5.5, the top at 2.5.
                      CoverageCase{"HalfPixelOffset",
                                   {0, 0.5f, 6, 3},
                                   true,
                                   {0, 0, 128, 255, 255, 128},
                                   {255, 255, 255, 255, 255, 255}},
                      CoverageCase{"QuarterPixelEdges",
                                   {0.25f, 1, 5, 2.75f},
                                   true,
                                   {0, 0, 191, 255, 255, 0},
                                   {191, 255, 255, 255, 255, 64}},
                      // Without antialiasing the rectangle is snapped to whole pixels.
                      CoverageCase{"SnappedWithoutAntialias",
                                   {0.25f, 0.5f, 5, 2.75f},
                                   false,
                                   {0, 0, 0, 255, 255, 0},
                                   {255, 255, 255, 255, 255, 0}},
                      CoverageCase{"SnappedRoundsHalvesUp",
                                   {1.5f, 2.5f, 2, 1},
                                   false,
                                   {0, 0, 255, 0, 0, 0},
                                   {0, 0, 255, 255, 0, 0}},
                      // Less than a pixel: a faint trace of its area.
                      CoverageCase{"SmallerThanAPixel",
                                   {2.25f, 2.25f, 0.5f, 0.5f},
                                   true,
                                   {0, 0, 0, 128, 0, 0},
                                   {0, 0, 128, 0, 0, 0}},
                      // Partly off the canvas: only the part on it is drawn.
                      CoverageCase{"PartlyOffTheCanvas",
                                   {-3, 4.5f, 5, 10},
                                   true,
                                   {255, 128, 0, 0, 0, 0},
                                   {255, 255, 0, 0, 0, 0}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ResamplerTest, DrawsSourceOverWhatIsThere) {
  const auto halfRed = testing::solidBitmap(4, 4, {128, 0, 0, 128});
  DrawSettings settings;
  settings.background = {0, 0, 1, 1};
  const Pixels out = testing::drawOnCanvas(*halfRed, 4, 4, NSMakeRect(0, 0, 4, 2), settings);
  // Red is 128 + 0, blue 0 + 255 × 127/255 = 127, and alpha 128 + 127 = 255, so an opaque
  // background stays opaque.
  EXPECT_EQ(out.at(1, 3), (Rgba{128, 0, 127, 255}));  // drawn over: s + d × (1 - 128/255)
  EXPECT_EQ(out.at(1, 0), (Rgba{0, 0, 255, 255}));    // above the rectangle: untouched
}

TEST(ResamplerTest, NothingToDrawLeavesTheCanvasAlone) {
  const auto source = testing::solidBitmap(4, 4, kOpaqueWhite);
  DrawSettings settings;
  settings.background = {0.2f, 0.4f, 0.6f, 0.8f};
  // The reference is a draw into an empty rectangle. The background is translucent with three
  // different colours, so even a faint blend or a repeated conversion would change some byte.
  const Pixels untouched = testing::drawOnCanvas(*source, 8, 8, NSMakeRect(0, 0, 0, 0), settings);
  // Covers zero and negative sides, NaN, infinity, and rectangles that merely touch the canvas: x
  // = 8 starts at its right edge, -4 + 4 and -9 + 9 end at its left and bottom edges. The last is
  // finite but would overflow an int if converted without clamping.
  for (Rect rect : {NSMakeRect(1, 1, 0, 5), NSMakeRect(1, 1, 5, -2), NSMakeRect(NAN, 1, 5, 5),
                    NSMakeRect(1, 1, INFINITY, 5), NSMakeRect(8, 0, 4, 4), NSMakeRect(-4, 0, 4, 4),
                    NSMakeRect(0, -9, 4, 9), NSMakeRect(2e30f, 2e30f, 1e30f, 1e30f)}) {
    SCOPED_TRACE(::testing::Message()
                 << rect.x << " " << rect.y << " " << rect.width << " " << rect.height);
    EXPECT_EQ(testing::drawOnCanvas(*source, 8, 8, rect, settings).bytes, untouched.bytes);
  }
}

TEST(ResamplerTest, ClippedDrawingMatchesTheSameDrawingOnALargerCanvas) {
  // Only the part on the canvas is computed; it must be the same pixels as
  // when the whole rectangle lies on the canvas.
  const auto source = testing::smoothPicture(90, 70);
  for (unsigned interpolation : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(interpolation);
    // The rectangle spans x from -5.5 to 25.5 and y from -3.25 to 23.75, so it is cut on all four
    // sides.
    const Pixels small =
        testing::drawOnCanvas(*source, 20, 20, NSMakeRect(-5.5f, -3.25f, 31, 27), {interpolation});
    // The origin is moved by exactly 10 both ways. A whole-pixel shift leaves the fractional
    // positions, and so the filter weights, the same. With 20 more rows of canvas, row y there
    // becomes row y + 10 counted from the top.
    const Pixels large =
        testing::drawOnCanvas(*source, 40, 40, NSMakeRect(4.5f, 6.75f, 31, 27), {interpolation});
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        ASSERT_EQ(small.at(x, y), large.at(x + 10, y + 10)) << x << "," << y;
  }
}

// Each output pixel covers 32 × 32 source pixels, half of them white, so the average is 127.5. A
// filter that picked single source pixels would give 0 or 255, so the nearest-neighbour setting
// must average too when it reduces.
TEST(ResamplerTest, OneByOneCheckerboardReducesToFlatGrey) {
  const auto board = testing::makeRGBA(512, 512, true, [](int x, int y) {
    return ((x + y) % 2) ? kOpaqueWhite : Rgba{0, 0, 0, 255};
  });
  for (unsigned interpolation : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(interpolation);
    const Pixels out =
        testing::drawOnCanvas(*board, 16, 16, NSMakeRect(0, 0, 16, 16), {interpolation});
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const Rgba p = out.at(x, y);
        ASSERT_NEAR(p.r, 127.5, 2.5) << x << "," << y;
        ASSERT_NEAR(p.g, 127.5, 2.5);
        ASSERT_NEAR(p.b, 127.5, 2.5);
        // The source is opaque throughout, so the weights have to sum to one precisely enough to
        // give 255 and not 254.
        ASSERT_EQ(p.a, 255);
      }
    }
  }
}

TEST(ResamplerTest, FilterOvershootNeverLeavesColourAboveAlpha) {
  // Hard-edged white disc on transparency: Lanczos and bicubic ring at the
  // edge, which must not produce colour brighter than its coverage.
  const auto disc = testing::makeRGBA(40, 40, true, [](int x, int y) {
    // The centre lies between the middle pixels of the 40 × 40 grid, which makes the disc
    // symmetrical.
    return std::hypot(x - 19.5, y - 19.5) < 12 ? kOpaqueWhite : Rgba{};
  });
  for (unsigned interpolation : {3u, 4u}) {
    // One side reduces and the other enlarges, and neither divides evenly, so the edge meets the
    // pixels at many different offsets.
    for (int side : {13, 97}) {
      const Pixels out = testing::drawOnCanvas(
          *disc, side, side, NSMakeRect(0, 0, float(side), float(side)), {interpolation});
      // In premultiplied storage colour above alpha has no meaning and would turn too bright when
      // composited. Testing red is enough for a white disc.
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) ASSERT_LE(out.at(x, y).r, out.at(x, y).a) << x << "," << y;
    }
  }
}

TEST(ResamplerTest, RingingFiltersKeepEachPixelWithinTheRangeUnderIt) {
  // Rows 0-23 transparent, rows 24-47 opaque grey 64, rows 48-63 opaque grey
  // 192: two edges at which Lanczos and bicubic over- and undershoot. A pixel
  // whose own area holds one of the three is exactly that; across an edge the
  // filter keeps its steep transition.
  const auto bands = testing::makeRGBA(64, 64, true, [](int, int y) {
    const std::uint8_t grey = y < 48 ? 64 : 192;
    return y < 24 ? Rgba{} : Rgba{grey, grey, grey, 255};
  });
  for (unsigned interpolation : {3u, 4u}) {
    // With 16 and 8 the bands' edges fall exactly between output rows, at 6 and 12 or 3 and 6, so
    // each row is checked. With 21 a row covers 3.05 source rows; row 7 and row 15 straddle an
    // edge and are skipped.
    for (int side : {16, 8, 21}) {
      SCOPED_TRACE(::testing::Message() << "interpolation " << interpolation << ", side " << side);
      const Pixels out = testing::drawOnCanvas(
          *bands, side, side, NSMakeRect(0, 0, float(side), float(side)), {interpolation});
      const double scale = 64.0 / side;
      for (int y = 0; y < side; ++y) {
        // The span of source rows under this output row. Both count from the top, so no flip is
        // needed.
        const double top = y * scale, bottom = (y + 1) * scale;
        Rgba expected{};
        if (bottom <= 24) {
          expected = Rgba{};
        } else if (top >= 24 && bottom <= 48) {
          expected = Rgba{64, 64, 64, 255};
        } else if (top >= 48) {
          expected = Rgba{192, 192, 192, 255};
        } else {
          continue;  // an edge runs through this row
        }
        for (int x = 0; x < side; ++x) {
          const Rgba got = out.at(x, y);
          // Exact equality: an overshoot of even one level into a neighbouring flat band fails.
          ASSERT_EQ(got.a, expected.a) << "row " << y;
          ASSERT_EQ(got.r, expected.r) << "row " << y;
          ASSERT_EQ(got.b, expected.b) << "row " << y;
        }
      }
    }
  }

  // Enlarged, a pixel stays within its two nearest source pixels; the step
  // between them is still sharper than bilinear's.
  const auto step = testing::makeRGBA(8, 8, true, [](int x, int) {
    const std::uint8_t grey = x < 4 ? 64 : 192;
    return Rgba{grey, grey, grey, 255};
  });
  const Rect whole = NSMakeRect(0, 0, 64, 64);
  // Eight times larger, so bilinear spreads the step of 128 over eight pixels, at most about 16
  // levels each. Lanczos has to beat that without leaving the range 64 to 192.
  const Pixels lanczos = testing::drawOnCanvas(*step, 64, 64, whole, {3u});
  const Pixels bilinear = testing::drawOnCanvas(*step, 64, 64, whole, {2u});
  int steepestLanczos = 0, steepestBilinear = 0;
  for (int x = 0; x < 64; ++x) {
    ASSERT_GE(lanczos.at(x, 4).r, 64) << x;
    ASSERT_LE(lanczos.at(x, 4).r, 192) << x;
    // The first column has no left neighbour to take a difference from.
    if (x == 0) continue;
    steepestLanczos = std::max(steepestLanczos, lanczos.at(x, 4).r - lanczos.at(x - 1, 4).r);
    steepestBilinear = std::max(steepestBilinear, bilinear.at(x, 4).r - bilinear.at(x - 1, 4).r);
  }
  EXPECT_GT(steepestLanczos, steepestBilinear);
}

// ---------------------------------------------------------------------------
// Source layouts: each is read as the same picture.

struct LayoutCase {
  // Also names the generated test, so it must be unique in the table and free of spaces.
  const char* name;
  // Builds the bitmap from the straight-alpha reference picture.
  std::shared_ptr<BitmapImageRep> (*make)(const BitmapImageRep& straight);
  // The reference to compare with (premultiplied 8-bit RGBA result), made from
  // the straight picture: the same picture, or its grey / opaque / 1-bit form.
  std::shared_ptr<BitmapImageRep> (*reference)(const BitmapImageRep& straight);
  // Largest difference allowed in any sample. It is 1 where the layout has already rounded colour
  // to 8 bits by premultiplying, and 0 where the source values survive intact.
  int tolerance;
};

// Serves as the reference for layouts that hold the full picture. The row length is left to be
// worked out, so the source rows must follow each other without gaps.
std::shared_ptr<BitmapImageRep> sameStraight(const BitmapImageRep& s) {
  const std::uint8_t* planes[] = {s.bitmapData()};
  return BitmapImageRep::make({.pixelsWide = s.pixelsWide(),
                               .pixelsHigh = s.pixelsHigh(),
                               .bitmapFormat = NSAlphaNonpremultipliedBitmapFormat},
                              planes);
}

// A bitmap of `layout`, the size of `s`, with `write` filling each pixel from
// the straight RGBA pixel of `s`.
template <typename Transform>
std::shared_ptr<BitmapImageRep> mapPixels(const BitmapImageRep& s, BitmapShape layout,
                                          Transform write) {
  // The size in `layout` is overwritten, so callers fill in just the format.
  layout.pixelsWide = s.pixelsWide();
  layout.pixelsHigh = s.pixelsHigh();
  auto out = BitmapImageRep::make(layout);
  for (int y = 0; y < s.pixelsHigh(); ++y)
    for (int x = 0; x < s.pixelsWide(); ++x) {
      const std::uint8_t* p = s.bitmapData() + (y * s.pixelsWide() + x) * 4;
      // `write` gets the start of the row and the column, not a pixel address, because a 1-bit
      // pixel has no byte address of its own.
      write(out->bitmapData() + std::size_t(y) * std::size_t(out->bytesPerRow()), x, p);
    }
  return out;
}

const LayoutCase kLayouts[] = {
    {"PremultipliedRGBA8",
     [](const BitmapImageRep& s) {
       return mapPixels(s, {}, [](std::uint8_t* row, int x, const std::uint8_t* p) {
         // Adding 127 rounds to nearest: 201 × 200 = 40200, and (40200 + 127) / 255 gives 158,
         // where plain division would give 157.
         for (int c = 0; c < 3; ++c) row[x * 4 + c] = std::uint8_t((p[c] * p[3] + 127) / 255);
         row[x * 4 + 3] = p[3];
       });
     },
     sameStraight, 1},
    {"AlphaFirst8",
     [](const BitmapImageRep& s) {
       return mapPixels(
           s, {.bitmapFormat = NSAlphaFirstBitmapFormat | NSAlphaNonpremultipliedBitmapFormat},
           [](std::uint8_t* row, int x, const std::uint8_t* p) {
             // Alpha moves to the front and the three colours keep their order behind it.
             row[x * 4] = p[3];
             std::memcpy(row + x * 4 + 1, p, 3);
           });
     },
     sameStraight, 0},
    {"SixteenBit",
     [](const BitmapImageRep& s) {
       return mapPixels(s,
                        {.bitsPerSample = 16, .bitmapFormat = NSAlphaNonpremultipliedBitmapFormat},
                        [](std::uint8_t* row, int x, const std::uint8_t* p) {
                          for (int c = 0; c < 4; ++c) {
                            // 257 maps 0 to 0 and 255 to 65535, and 128 to 32896, which is the
                            // same fraction of full scale. That is why no difference is tolerated.
                            const std::uint16_t v = std::uint16_t(p[c] * 257);
                            // Copied bytewise because the row is a byte pointer; the sample ends
                            // up in the machine's own byte order.
                            std::memcpy(row + x * 8 + c * 2, &v, 2);
                          }
                        });
     },
     sameStraight, 0},
    {"FloatSamples",
     [](const BitmapImageRep& s) {
       return mapPixels(s,
                        {.bitsPerSample = 32,
                         .bitmapFormat = NSAlphaNonpremultipliedBitmapFormat |
                                         NSFloatingPointSamplesBitmapFormat},
                        [](std::uint8_t* row, int x, const std::uint8_t* p) {
                          for (int c = 0; c < 4; ++c) {
                            // Full scale is 1.0 for float samples, so 255 becomes exactly 1.
                            const float v = p[c] / 255.0f;
                            std::memcpy(row + x * 16 + c * 4, &v, 4);
                          }
                        });
     },
     sameStraight, 0},
    {"Planar",
     [](const BitmapImageRep& s) {
       const int w = s.pixelsWide(), h = s.pixelsHigh();
       // One block holds four planes in turn, each of w × h bytes. For the 61 × 47 picture a plane
       // is 2867 bytes, and alpha starts at 8601.
       std::vector<std::uint8_t> planes(std::size_t(w) * std::size_t(h) * 4);
       for (int i = 0; i < w * h; ++i)
         for (int c = 0; c < 4; ++c) planes[std::size_t(c * w * h + i)] = s.bitmapData()[i * 4 + c];
       const std::uint8_t* pointers[] = {&planes[0], &planes[std::size_t(w * h)],
                                         &planes[std::size_t(2 * w * h)],
                                         &planes[std::size_t(3 * w * h)]};
       return BitmapImageRep::make({.pixelsWide = w,
                                    .pixelsHigh = h,
                                    .isPlanar = true,
                                    .bitmapFormat = NSAlphaNonpremultipliedBitmapFormat},
                                   pointers);
     },
     sameStraight, 0},
    {"RGB8WithRowPadding",
     [](const BitmapImageRep& s) {
       // The row length is 61 × 3 + 5 = 188 bytes for the test picture. A reader that stepped by
       // width instead of bytesPerRow would slant the image.
       auto out = BitmapImageRep::make({.pixelsWide = s.pixelsWide(),
                                        .pixelsHigh = s.pixelsHigh(),
                                        .samplesPerPixel = 3,
                                        .hasAlpha = false,
                                        .bytesPerRow = s.pixelsWide() * 3 + 5,
                                        .bitsPerPixel = 24});
       for (int y = 0; y < s.pixelsHigh(); ++y)
         for (int x = 0; x < s.pixelsWide(); ++x)
           std::memcpy(out->bitmapData() + y * out->bytesPerRow() + x * 3,
                       s.bitmapData() + (y * s.pixelsWide() + x) * 4, 3);
       return out;
     },
     [](const BitmapImageRep& s) {
       // The source drops its alpha, so the reference keeps the straight colours and makes them
       // opaque. At alpha 255 straight and premultiplied colour are the same, so the default
       // format fits.
       return mapPixels(s, {}, [](std::uint8_t* row, int x, const std::uint8_t* p) {
         std::memcpy(row + x * 4, p, 3);
         row[x * 4 + 3] = 255;
       });
     },
     0},
    {"GreyWithAlpha",
     [](const BitmapImageRep& s) {
       return mapPixels(s,
                        {.samplesPerPixel = 2,
                         .colorSpaceName = NSDeviceWhiteColorSpace,
                         .bitmapFormat = NSAlphaNonpremultipliedBitmapFormat},
                        [](std::uint8_t* row, int x, const std::uint8_t* p) {
                          // Green stands in for grey; the reference below repeats the same sample
                          // in its three colours.
                          row[x * 2] = p[1];
                          row[x * 2 + 1] = p[3];
                        });
     },
     [](const BitmapImageRep& s) {
       return mapPixels(s, {.bitmapFormat = NSAlphaNonpremultipliedBitmapFormat},
                        [](std::uint8_t* row, int x, const std::uint8_t* p) {
                          row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = p[1];
                          row[x * 4 + 3] = p[3];
                        });
     },
     0},
    {"OneBitGrey",
     [](const BitmapImageRep& s) {
       return mapPixels(s,
                        {.bitsPerSample = 1,
                         .samplesPerPixel = 1,
                         .hasAlpha = false,
                         .colorSpaceName = NSDeviceWhiteColorSpace},
                        [](std::uint8_t* row, int x, const std::uint8_t* p) {
                          // The leftmost pixel is the highest bit: column 10 sets 0x20 in byte 1.
                          // Bits are set and not cleared, so this relies on a new bitmap starting
                          // at zero.
                          if (p[1] >= 128) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
                        });
     },
     [](const BitmapImageRep& s) {
       return mapPixels(s, {}, [](std::uint8_t* row, int x, const std::uint8_t* p) {
         // Uses the same threshold of 128 as the packed bitmap, and a set bit has to read as full
         // white.
         row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = p[1] >= 128 ? 255 : 0;
         row[x * 4 + 3] = 255;
       });
     },
     0},
};

class SourceLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SourceLayoutTest, ReadsAsTheSamePicture) {
  const LayoutCase& c = GetParam();
  const auto straight = testing::smoothPicture(61, 47);
  const auto bitmap = c.make(*straight);
  const auto reference = c.reference(*straight);
  ASSERT_NE(bitmap, nullptr);
  // The first rectangle is the picture's own size, so it tests the reading of samples almost
  // alone. The second reduces with fractional edges and sends them through the filter as well.
  for (Rect rect : {NSMakeRect(0, 0, 61, 47), NSMakeRect(1.5f, 0.25f, 23, 17)}) {
    const Pixels got = testing::drawOnCanvas(*bitmap, 64, 48, rect);
    const Pixels want = testing::drawOnCanvas(*reference, 64, 48, rect);
    // An unreadable layout would leave a blank canvas, since the drawing helper does not report a
    // refused draw; it then differs from the reference and fails here.
    EXPECT_LE(testing::maxDifference(got.bytes, want.bytes), c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SourceLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ResamplerTest, RefusesLayoutsItCannotRead) {
  // Four colour samples without alpha (CMYK-like) is no layout we know.
  const auto cmyk = BitmapImageRep::make({.pixelsWide = 4,
                                          .pixelsHigh = 4,
                                          .hasAlpha = false,
                                          .colorSpaceName = "NSDeviceCMYKColorSpace"});
  // The bitmap itself is allowed; the refusal belongs to drawing, so a caller can hold such a
  // bitmap but gets false when drawing it.
  ASSERT_NE(cmyk, nullptr);
  auto image = Image::initWithSize(Size{4, 4});
  ASSERT_TRUE(image->lockFocus());
  EXPECT_FALSE(cmyk->drawInRect(NSMakeRect(0, 0, 4, 4)));
  image->unlockFocus();
}

TEST(ResamplerTest, RefusesShapesThatWouldTakeTooMuchWorkingMemory) {
  // A 1-pixel-wide strip of a million rows squeezed into half a row and
  // stretched across 512 columns: every column would hold every row at once.
  const auto strip = testing::solidBitmap(1, 1 << 20, kOpaqueWhite);
  auto image = Image::initWithSize(Size{512, 2});
  ASSERT_TRUE(image->lockFocus());
  // Holding 2^20 rows for each of 512 columns would take 2^29 intermediate pixels, although both
  // source and target are modest. The limit therefore has to consider the combination, not either
  // size alone.
  EXPECT_FALSE(strip->drawInRect(NSMakeRect(0, 0, 512, 0.5f)));
  const Pixels out = testing::captureFocused(512, 2);
  image->unlockFocus();
  // A refused draw must leave the canvas untouched, with no rows written before the refusal: 4096
  // bytes, still zero.
  EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(512 * 2 * 4, 0));
}

TEST(ResamplerTest, DrawsABitmapSharingTheCanvasPixelsAsItWasBeforeDrawing) {
  // A copy of a canvas representation shares the canvas's pixels; drawing it
  // onto that canvas must read the picture as it was, not rows already drawn.
  const auto picture = testing::smoothPicture(64, 64);
  // Overlaps the picture with an offset and a reduction, so rows written early would be read again
  // for later ones if the source were not protected.
  const Rect rect = NSMakeRect(3.5f, 10, 40, 50);
  auto expectedCanvas = Image::initWithSize(Size{64, 64});
  ASSERT_TRUE(expectedCanvas->lockFocus());
  picture->drawInRect(NSMakeRect(0, 0, 64, 64));
  // A capture has pixels of its own, so drawing it back cannot be disturbed by the writes. That
  // makes it the reference for the shared case.
  auto snapshot = BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, 64, 64));
  snapshot->drawInRect(rect);
  const Pixels expected = testing::captureFocused(64, 64);
  expectedCanvas->unlockFocus();

  auto canvas = Image::initWithSize(Size{64, 64});
  ASSERT_TRUE(canvas->lockFocus());
  picture->drawInRect(NSMakeRect(0, 0, 64, 64));
  // Locking the focus adds the canvas to the image's representations, and here it is the last one.
  const auto shared = canvas->representations().back()->copy();  // the canvas, pixels shared
  ASSERT_TRUE(shared->drawInRect(rect));
  const Pixels got = testing::captureFocused(64, 64);
  canvas->unlockFocus();
  EXPECT_EQ(got.bytes, expected.bytes);
}

// ---------------------------------------------------------------------------
// Kernels and threads.

TEST(ResamplerTest, PortableAndVectorKernelsAgree) {
  if (!resampler::HaveAvx2Kernels()) GTEST_SKIP() << "no AVX2 on this processor";
  // Declared before the first change of kernels so that the default comes back when the test ends.
  ResamplerSettings restore;
  const auto straight = testing::smoothPicture(700, 600);
  const auto premultiplied = noisyPicture(300, 200);
  // Runs one straight and one premultiplied source, which have to be converted differently before
  // filtering. The shared pointers above keep both alive during the loop.
  for (const auto* source : {straight.get(), premultiplied.get()}) {
    for (int side : {512, 77, 16}) {
      // The quarter and half pixel offsets bring in partly covered edges as well as the filter
      // itself.
      const Rect rect = NSMakeRect(0.5f, 1.25f, float(side) - 1, float(side) - 2);
      resampler::SetKernels(resampler::Kernels::kBest);
      const Pixels vector = testing::drawOnCanvas(*source, side, side, rect);
      resampler::SetKernels(resampler::Kernels::kPortable);
      const Pixels portable = testing::drawOnCanvas(*source, side, side, rect);
      // One level is allowed here, unlike the exact match required between the plain and portable
      // kernels below.
      EXPECT_LE(testing::maxDifference(vector.bytes, portable.bytes), 1) << side;
    }
  }
}

// The plain kernels are what processors without SSE2 code run; x86-64 never
// runs them otherwise. They sum in the vector code's order, so they give the
// same bytes.
TEST(ResamplerTest, PlainAndPortableKernelsGiveTheSameBytes) {
  ResamplerSettings restore;
  const auto straight = testing::smoothPicture(700, 600);
  const auto premultiplied = noisyPicture(300, 200);
  for (const auto* source : {straight.get(), premultiplied.get()}) {
    // Tries a ringing filter and a plain one, since clamping to the source range matters for the
    // first.
    for (unsigned interpolation : {NSImageInterpolationHigh, NSImageInterpolationLow}) {
      for (int side : {512, 77, 16}) {
        const Rect rect = NSMakeRect(0.5f, 1.25f, float(side) - 1, float(side) - 2);
        resampler::SetKernels(resampler::Kernels::kPortable);
        const testing::DrawSettings settings{.interpolation = interpolation};
        const Pixels portable = testing::drawOnCanvas(*source, side, side, rect, settings);
        resampler::SetKernels(resampler::Kernels::kPlain);
        const Pixels plain = testing::drawOnCanvas(*source, side, side, rect, settings);
        // Byte equality holds only while both add in the same order, because float sums depend on
        // it. Reordering a loop in one kernel means reordering it in the other.
        EXPECT_EQ(portable.bytes, plain.bytes) << side << " " << interpolation;
      }
    }
  }
}

TEST(ResamplerTest, ThreadCountDoesNotChangeTheResult) {
  ResamplerSettings restore;
  const auto source = testing::smoothPicture(1300, 1100);  // large enough to be split
  // Fractional position and height give partial rows at the top, so a split must also handle edge
  // coverage as the single thread does.
  const Rect rect = NSMakeRect(3.5f, 0, 505, 430.5f);
  resampler::SetMaxThreads(1);
  const Pixels single = testing::drawOnCanvas(*source, 512, 512, rect);
  resampler::SetMaxThreads(4);
  const Pixels split = testing::drawOnCanvas(*source, 512, 512, rect);
  // Exact equality means that a pixel may not depend on which band of rows it was computed in.
  EXPECT_EQ(single.bytes, split.bytes);
}

}  // namespace
}  // namespace glyphmint
