// A picture of an element's own size becomes that element's data, or the
// capture of its square, without being drawn: the bytes must be those that
// drawing, capturing (and converting) give, for every sample against every
// alpha, whatever the neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Resampler.h"

namespace glyphmint {
namespace {

enum class Layout { kStraight, kPremultiplied, kRGB };

// A `side` × `side` picture in which the red samples of the pixels, taken
// with their alpha, are every (sample, alpha) pair side² / 65536 times, in a
// shuffled order; green and blue are random. Without alpha, every sample
// value appears in every channel.
std::unique_ptr<Image> everyPairPicture(Layout layout, int side, unsigned seed) {
  const bool rgb = layout == Layout::kRGB;
  auto bitmap =
      rgb ? BitmapImageRep::make(
                {.pixelsWide = side, .pixelsHigh = side, .samplesPerPixel = 3, .hasAlpha = false})
          : BitmapImageRep::makeRGBA8(side, side, layout == Layout::kPremultiplied);
  std::vector<std::uint32_t> order(std::size_t(side) * std::size_t(side));
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  const int step = rgb ? 3 : 4;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t x = i % std::size_t(side), y = i / std::size_t(side);
    std::uint8_t* p =
        bitmap->bitmapData() + y * std::size_t(bitmap->bytesPerRow()) + x * std::size_t(step);
    const std::uint32_t pair = order[i] & 0xFFFF;
    p[0] = std::uint8_t(pair);
    p[1] = std::uint8_t(rgb ? pair >> 8 : random());
    p[2] = std::uint8_t(random());
    if (!rgb) p[3] = std::uint8_t(pair >> 8);
  }
  auto image = Image::initWithSize(NSMakeSize(float(side), float(side)));
  image->addRepresentation(std::move(bitmap));
  return image;
}

// The rows that the writer would take, all of them; empty when the picture
// is drawn.
std::vector<std::uint8_t> ownSizeRows(const Image& image, int side, unsigned interpolation) {
  const PngRowSource rows = thumbnails::RowsDrawnAtOwnSize(image, side, interpolation);
  if (!rows) return {};
  std::vector<std::uint8_t> data(std::size_t(side) * std::size_t(side) * 4);
  for (int y = 0; y < side; ++y) rows(y, data.data() + std::size_t(y) * std::size_t(side) * 4);
  return data;
}

std::shared_ptr<BitmapImageRep> drawnCaptured(const Image& image, int side,
                                              unsigned interpolation) {
  auto square = resampleImage(image, side, interpolation);
  if (!square) return nullptr;
  return thumbnails::CaptureSquare(*square, side);
}

Handle drawnCapturedConverted(const Image& image, int side, unsigned interpolation) {
  auto capture = drawnCaptured(image, side, interpolation);
  if (!capture) return {};
  return get32BitRGBADataFromBitmapImageRep(*capture, side);
}

// The capture made without drawing has the drawn capture's layout and bytes.
void expectSameCapture(const BitmapImageRep& direct, const BitmapImageRep& drawn) {
  ASSERT_EQ(direct.pixelsWide(), drawn.pixelsWide());
  ASSERT_EQ(direct.pixelsHigh(), drawn.pixelsHigh());
  ASSERT_EQ(direct.bytesPerRow(), drawn.bytesPerRow());
  ASSERT_EQ(direct.bitmapFormat(), drawn.bitmapFormat());
  ASSERT_TRUE(direct.isRGBA8() && direct.isPremultiplied());
  EXPECT_TRUE(NSEqualSizes(direct.size(), drawn.size()));
  const auto mismatch = std::mismatch(direct.bitmapData(), direct.bitmapData() + direct.planeSize(),
                                      drawn.bitmapData());
  EXPECT_EQ(mismatch.first, direct.bitmapData() + direct.planeSize())
      << "captures differ at byte " << (mismatch.first - direct.bitmapData());
}

class KernelsSetting {
 public:
  explicit KernelsSetting(resampler::Kernels kernels) { resampler::SetKernels(kernels); }
  ~KernelsSetting() { resampler::SetKernels(resampler::Kernels::kBest); }
};

// Every interpolation, every layout the resampler reads as it is, both kernel
// sets, at 1024 (drawn in bands on the threads) and at 256.
TEST(OwnSizeRendition, EverySampleAndAlphaComeOutAsDrawn) {
  const unsigned interpolations[] = {NSImageInterpolationDefault, NSImageInterpolationNone,
                                     NSImageInterpolationLow, NSImageInterpolationMedium,
                                     NSImageInterpolationHigh};
  std::vector<resampler::Kernels> kernelSets = {resampler::Kernels::kPortable};
  if (resampler::HaveAvx2Kernels()) kernelSets.push_back(resampler::Kernels::kBest);
  unsigned seed = 1;
  for (resampler::Kernels kernels : kernelSets) {
    KernelsSetting setting(kernels);
    for (Layout layout : {Layout::kStraight, Layout::kPremultiplied, Layout::kRGB}) {
      for (int side : {1024, 256}) {
        const auto image = everyPairPicture(layout, side, seed++);
        for (unsigned interpolation : interpolations) {
          SCOPED_TRACE(::testing::Message()
                       << "layout " << int(layout) << " side " << side << " interpolation "
                       << interpolation << " portable " << (kernels != resampler::Kernels::kBest));
          const auto direct = ownSizeRows(*image, side, interpolation);
          const Handle drawn = drawnCapturedConverted(*image, side, interpolation);
          ASSERT_FALSE(direct.empty());
          ASSERT_TRUE(drawn);
          ASSERT_EQ(direct.size(), drawn.size());
          const auto mismatch =
              std::mismatch(direct.data(), direct.data() + direct.size(), drawn.data());
          EXPECT_EQ(mismatch.first, direct.data() + direct.size())
              << "first difference at byte " << (mismatch.first - direct.data());
          const auto capture = thumbnails::CaptureDrawnAtOwnSize(*image, side, interpolation);
          const auto drawnCapture = drawnCaptured(*image, side, interpolation);
          ASSERT_TRUE(capture && drawnCapture);
          expectSameCapture(*capture, *drawnCapture);
        }
      }
    }
  }
}

// Only a picture that fills the square at one pixel per pixel takes the short
// way; a reduced decoding of a larger square picture is one.
TEST(OwnSizeRendition, OnlyASquarePictureStoredAtTheSideIsMappedDirectly) {
  struct Case {
    int wide, high, nativeWide, nativeHigh;
    bool direct;
  };
  const Case cases[] = {
      {512, 512, 0, 0, true},  {512, 512, 1024, 1024, true},  {512, 511, 0, 0, false},
      {511, 511, 0, 0, false}, {512, 512, 1024, 1000, false}, {1024, 1024, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wide << " x " << c.high << " native " << c.nativeWide
                                      << " x " << c.nativeHigh);
    auto bitmap = BitmapImageRep::makeRGBA8(c.wide, c.high, false);
    std::fill_n(bitmap->bitmapData(), bitmap->planeSize(), std::uint8_t(0x80));
    if (c.nativeWide) bitmap->setNativePixelSize(c.nativeWide, c.nativeHigh);
    auto image = Image::initWithSize(NSMakeSize(float(c.wide), float(c.high)));
    image->addRepresentation(bitmap);
    const auto direct = ownSizeRows(*image, 512, NSImageInterpolationHigh);
    EXPECT_EQ(!direct.empty(), c.direct);
    EXPECT_EQ(bool(thumbnails::CaptureDrawnAtOwnSize(*image, 512, NSImageInterpolationHigh)),
              c.direct);
    if (!direct.empty()) {
      const Handle drawn = drawnCapturedConverted(*image, 512, NSImageInterpolationHigh);
      ASSERT_TRUE(drawn);
      EXPECT_TRUE(std::equal(direct.data(), direct.data() + direct.size(), drawn.data()));
    }
  }
}

}  // namespace
}  // namespace glyphmint
