// Building a whole icon set from one image: the twelve elements in their
// order, every size made from the 512 rendition, and the failures that end
// the build or leave out one size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>
#include <vector>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/core/WorkPool.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/IndexedColourTables.h"
#include "platform/icons/SystemPalette.h"
#include "platform/icons/png/PngElementWriter.h"
#include "platform/imaging/Resampler.h"
#include "platform/memory/HandleAllocationFailure.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace glyphmint {
namespace {

using testing::Rgba;

// The full set in table order, leaving out the elements of side `without`.
std::vector<OSType> fullSet(int without = 0) {
  std::vector<OSType> types;
  for (const ElementTypeInfo& info : ElementTypes()) {
    if (info.inFullSet && info.pixelSize != without) types.push_back(info.type);
  }
  return types;
}

const std::vector<OSType> kAllElements = fullSet();

std::unique_ptr<Image> imageOf(std::shared_ptr<BitmapImageRep> bitmap) {
  auto image = Image::initWithSize(bitmap->size());
  image->addRepresentation(std::move(bitmap));
  return image;
}

std::unique_ptr<Image> opaquePicture(int width, int height) {
  return imageOf(testing::makeRGBA(width, height, false, [&](int x, int y) {
    return Rgba{std::uint8_t(255 * x / width), std::uint8_t(255 * y / height), 90, 255};
  }));
}

// Element types in the order they are stored in the icns data.
std::vector<OSType> storedTypes(const Handle& icns) {
  std::vector<OSType> types;
  const std::uint8_t* p = icns.data();
  const std::size_t size = icns.size();
  auto be32 = [&](std::size_t at) { return LoadBE32(p + at); };
  for (std::size_t at = 8; at + 8 <= size;) {
    const OSType type = be32(at);
    const std::size_t length = be32(at + 4);
    if (length < 8) break;
    if (type != fourCC("TOC ")) types.push_back(type);
    at += length;
  }
  return types;
}

std::vector<std::uint8_t> element(const Emblemset& set, OSType type) {
  Handle raw = NewHandle(0);
  if (GetEmblemsetData(set.emblemsetData(), type, raw) != noErr) return {};
  return {raw.data(), raw.data() + raw.size()};
}

// Alpha of row `y` of a 32-bit element (alpha, red, green, blue per pixel).
std::vector<int> alphaRow(const std::vector<std::uint8_t>& argb, int side, int y) {
  std::vector<int> row;
  for (int x = 0; x < side; ++x) row.push_back(argb[std::size_t(y * side + x) * 4]);
  return row;
}

// Opacity of every pixel of a size, rows top first: from the PNG element at
// 512 and 256, else from the 8-bit mask.
std::vector<std::uint8_t> opacity(const Emblemset& set, int side) {
  if (side < 256)
    return element(set, side == 128  ? fourCC("t8mk")
                        : side == 32 ? fourCC("l8mk")
                                     : fourCC("s8mk"));
  const auto argb = element(set, side == 512 ? fourCC("ic09") : fourCC("ic08"));
  std::vector<std::uint8_t> alpha;
  for (std::size_t i = 0; i < argb.size(); i += 4) alpha.push_back(argb[i]);
  return alpha;
}

// Replaces the resampling that thumbnail building calls for one test.
class ResampleSeam {
 public:
  explicit ResampleSeam(thumbnails::ResampleFunction function) { thumbnails::resample = function; }
  ~ResampleSeam() { thumbnails::resample = &resampleImage; }
};

TEST(Thumbnails, ASquareOpaqueSourceFillsAllTwelveElementsInOrder) {
  auto image = opaquePicture(600, 600);
  auto set = Emblemset::emblemsetWithThumbnailsOfImage(*image);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(storedTypes(set->emblemsetData()), kAllElements);

  // Opacity is in the PNG elements and the masks; it32, il32 and is32 carry
  // colour only.
  for (auto [type, side] : {std::pair{fourCC("ic09"), 512}, {fourCC("ic08"), 256}}) {
    const auto argb = element(*set, type);
    ASSERT_EQ(argb.size(), std::size_t(side * side * 4)) << fourCCString(type);
    for (int y = 0; y < side; ++y)
      for (int a : alphaRow(argb, side, y)) ASSERT_EQ(a, 255) << fourCCString(type) << " row " << y;
  }
  for (auto [type, side] :
       {std::pair{fourCC("it32"), 128}, {fourCC("il32"), 32}, {fourCC("is32"), 16}}) {
    const auto argb = element(*set, type);
    ASSERT_EQ(argb.size(), std::size_t(side * side * 4)) << fourCCString(type);
    // The picture's red gradient runs left to right at every size.
    EXPECT_LT(argb[1], 40) << fourCCString(type);
    EXPECT_GT(argb[std::size_t(side - 1) * 4 + 1], 215) << fourCCString(type);
  }
  for (auto [type, side] :
       {std::pair{fourCC("t8mk"), 128}, {fourCC("l8mk"), 32}, {fourCC("s8mk"), 16}})
    EXPECT_EQ(element(*set, type), std::vector<std::uint8_t>(std::size_t(side * side), 255))
        << fourCCString(type);
  for (auto [type, side] : {std::pair{fourCC("ICN#"), 32}, {fourCC("ics#"), 16}}) {
    const auto planes = element(*set, type);
    ASSERT_EQ(planes.size(), std::size_t(side * side / 4)) << fourCCString(type);
    const std::vector<std::uint8_t> mask(planes.begin() + side * side / 8, planes.end());
    EXPECT_EQ(mask, std::vector<std::uint8_t>(std::size_t(side * side / 8), 0xFF))
        << fourCCString(type);
  }
}

struct MarginCase {
  int width, height;
};

// The picture of an opaque source spans [begin, end) of the 512 square along
// its shorter side (fractional when the margin is odd). At every size, a row
// (or column) whose own area lies in a margin is exactly transparent, one whose
// area lies in the picture exactly opaque, in every mask and 1-bit element:
// the filter may not carry the picture into the margin, nor the margin into
// the picture.
TEST(Thumbnails, EverySizeKeepsExactMarginsAndOpaqueRows) {
  const MarginCase cases[] = {{640, 480}, {1536, 1024}, {200, 300}, {1024, 512}, {1000, 100}};
  for (const MarginCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    auto image = opaquePicture(c.width, c.height);
    auto set = Emblemset::emblemsetWithThumbnailsOfImage(*image);
    ASSERT_NE(set, nullptr);
    const bool wide = c.width >= c.height;
    const float t = wide ? float(c.height) * 512.0f / float(c.width)
                         : float(c.width) * 512.0f / float(c.height);
    const double scaled = std::floor(double(t) + 0.5);
    const double begin = 0.5 * (512 - scaled), end = begin + scaled;

    for (int side : {512, 256, 128, 32, 16}) {
      SCOPED_TRACE(side);
      const double f = 512.0 / side;
      // -1: exactly transparent, 1: exactly opaque, 0: an edge runs through.
      auto expected = [&](int line) {
        if ((line + 1) * f <= std::floor(begin) || line * f >= std::ceil(end)) return -1;
        if (line * f >= std::ceil(begin) && (line + 1) * f <= std::floor(end)) return 1;
        return 0;
      };
      const std::vector<std::uint8_t> alpha = opacity(*set, side);
      ASSERT_EQ(alpha.size(), std::size_t(side * side));
      std::vector<std::uint8_t> bits;  // the mask plane of ICN# and ics#
      if (side == 32 || side == 16) {
        const auto planes = element(*set, side == 32 ? fourCC("ICN#") : fourCC("ics#"));
        ASSERT_EQ(planes.size(), std::size_t(side * side / 4));
        const auto plane = std::ptrdiff_t(planes.size() / 2);
        ASSERT_TRUE(std::equal(planes.begin(), planes.begin() + plane, planes.begin() + plane));
        bits.assign(planes.begin(), planes.begin() + plane);
      }
      int transparentLines = 0, opaqueLines = 0;
      for (int line = 0; line < side; ++line) {
        const int kind = expected(line);
        if (kind == 0) continue;
        (kind < 0 ? transparentLines : opaqueLines) += 1;
        for (int across = 0; across < side; ++across) {
          const int x = wide ? across : line, y = wide ? line : across;
          ASSERT_EQ(alpha[std::size_t(y * side + x)], kind < 0 ? 0 : 255)
              << (wide ? "row " : "column ") << line;
          if (bits.empty()) continue;
          const bool bit = bits[std::size_t(y * side + x) / 8] & (0x80 >> (x % 8));
          ASSERT_EQ(bit, kind > 0) << "1-bit mask, " << (wide ? "row " : "column ") << line;
        }
      }
      EXPECT_GT(transparentLines + opaqueLines, side / 2) << "the table checks most lines";
    }
  }
}

TEST(Thumbnails, EightBitIconsShowTheColourOfSoftEdgesNotBlack) {
  // A light disc whose edge fades out over a fifth of its radius.
  auto image = imageOf(testing::makeRGBA(600, 600, false, [](int x, int y) {
    const double distance = std::hypot(x - 299.5, y - 299.5) / 300.0;
    const double alpha = std::clamp((1.0 - distance) / 0.2, 0.0, 1.0);
    return Rgba{240, 210, 150, std::uint8_t(std::lround(255 * alpha))};
  }));
  auto set = Emblemset::emblemsetWithThumbnailsOfImage(*image);
  ASSERT_NE(set, nullptr);
  const auto& palette = SystemPalette8();
  CGPaletteRef lookup = CGPaletteCreateDefaultColorPalette();
  for (auto [indexed, colour, mask, side] :
       {std::tuple{fourCC("icl8"), fourCC("il32"), fourCC("l8mk"), 32},
        {fourCC("ics8"), fourCC("is32"), fourCC("s8mk"), 16}}) {
    SCOPED_TRACE(side);
    const auto indices = element(*set, indexed);
    const auto argb = element(*set, colour);
    const auto alpha = element(*set, mask);
    ASSERT_EQ(indices.size(), std::size_t(side * side));
    ASSERT_EQ(argb.size(), indices.size() * 4);
    ASSERT_EQ(alpha.size(), indices.size());
    int edgePixels = 0, darkEdgePixels = 0, darkNearest = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (alpha[i] == 0 || alpha[i] == 255) continue;
      ++edgePixels;
      // The palette colour nearest to what the 32-bit element shows there.
      const std::uint32_t nearest = CGPaletteGetIndexForColor(
          lookup, {argb[i * 4 + 1] / 255.0f, argb[i * 4 + 2] / 255.0f, argb[i * 4 + 3] / 255.0f});
      auto dark = [&](std::uint32_t index) {
        const PaletteColour& p = palette[index];
        return p.red + p.green + p.blue < 3 * 96;
      };
      darkEdgePixels += dark(indices[i]);
      darkNearest += dark(nearest);
    }
    EXPECT_GT(edgePixels, side) << "the picture has a soft edge at this size";
    EXPECT_LE(darkEdgePixels, darkNearest);
    EXPECT_EQ(darkEdgePixels, 0) << "of " << edgePixels << " edge pixels";
  }
  CGPaletteRelease(lookup);
}

TEST(Thumbnails, TheSetIsTheSameOnOneThreadAndOnMany) {
  // Large enough for the 512 rendition to be drawn in bands; the PNG
  // elements are encoded on threads of their own either way.
  auto image = imageOf(testing::smoothPicture(1300, 1100));
  const int threads = resampler::MaxThreads();
  resampler::SetMaxThreads(1);
  auto single = Emblemset::emblemsetWithThumbnailsOfImage(*image);
  resampler::SetMaxThreads(8);
  auto many = Emblemset::emblemsetWithThumbnailsOfImage(*image);
  resampler::SetMaxThreads(threads);
  ASSERT_NE(single, nullptr);
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(storedTypes(single->emblemsetData()), kAllElements);
  EXPECT_TRUE(std::ranges::equal(single->emblemsetData().bytes(), many->emblemsetData().bytes()));
}

struct ResampleCall {
  const Image* image;
  Size imageSize;
  std::size_t reps;
  std::int32_t side;
  unsigned interpolation;
};
// Sides are drawn on several threads at once.
std::mutex gCallsLock;
std::vector<ResampleCall> gCalls;
const Image* gSource = nullptr;
std::int32_t gFailingSide = 0;

std::unique_ptr<Image> recordingResample(const Image& image, std::int32_t side,
                                         unsigned interpolation) {
  {
    std::lock_guard<std::mutex> held(gCallsLock);
    gCalls.push_back({&image, image.size(), image.representations().size(), side, interpolation});
  }
  if (side == 512 && &image != gSource)
    ADD_FAILURE() << "the 512 rendition is made from the source";
  if (side != 512) {
    const ImageRep* rep =
        image.representations().empty() ? nullptr : image.representations()[0].get();
    EXPECT_TRUE(rep && rep->isBitmap() &&
                static_cast<const BitmapImageRep*>(rep)->pixelsWide() == 512)
        << "smaller sizes are made from the 512 capture";
  }
  return resampleImage(image, side, interpolation);
}

TEST(Thumbnails, SmallerSizesAreMadeFromThe512ImageWithTheSameInterpolation) {
  ResampleSeam seam(recordingResample);
  auto image = opaquePicture(300, 200);
  gSource = image.get();
  gCalls.clear();
  ASSERT_TRUE(Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationMedium));

  ASSERT_EQ(gCalls.size(), 5u);
  // The 512 rendition first; the smaller sides in any order.
  std::sort(gCalls.begin() + 1, gCalls.end(),
            [](const ResampleCall& a, const ResampleCall& b) { return a.side > b.side; });
  const std::int32_t sides[] = {512, 256, 128, 32, 16};
  for (std::size_t i = 0; i < gCalls.size(); ++i) {
    EXPECT_EQ(gCalls[i].side, sides[i]);
    EXPECT_EQ(gCalls[i].interpolation, unsigned(NSImageInterpolationMedium));
    if (i == 0) continue;
    EXPECT_EQ(gCalls[i].image, gCalls[1].image) << "one 512 image serves every smaller size";
    EXPECT_EQ(gCalls[i].imageSize, (Size{512, 512}));
    EXPECT_EQ(gCalls[i].reps, 1u);
  }

  // The one-argument forms use high-quality interpolation.
  gCalls.clear();
  ASSERT_NE(Emblemset::emblemsetWithThumbnailsOfImage(*image), nullptr);
  for (const auto& call : gCalls) EXPECT_EQ(call.interpolation, unsigned(NSImageInterpolationHigh));
  gSource = nullptr;
}

std::unique_ptr<Image> failAtSide(const Image& image, std::int32_t side, unsigned interpolation) {
  if (side == gFailingSide) return nullptr;
  return resampleImage(image, side, interpolation);
}

// An icon square that cannot be focused, so its capture fails.
std::unique_ptr<Image> uncapturableAtSide(const Image& image, std::int32_t side,
                                          unsigned interpolation) {
  if (side == gFailingSide) return Image::initWithSize(Size{0, 0});
  return resampleImage(image, side, interpolation);
}

// A PNG writer that fails for one side, as when memory runs out.
int gFailingEncodeSide = 0;
Handle failingEncode(const std::uint8_t* pixels, PixelOrder order, int width, int height,
                     std::size_t bytesPerRow, const PngWriteOptions& options) {
  if (width == gFailingEncodeSide) return {};
  return EncodePngRGBA(pixels, order, width, height, bytesPerRow, options);
}

class EncodeSeam {
 public:
  EncodeSeam() { thumbnails::encodePng = &failingEncode; }
  ~EncodeSeam() {
    thumbnails::encodePng = &EncodePngRGBA;
    gFailingEncodeSide = 0;
  }
};

std::vector<std::uint8_t> bytesOf(const Emblemset& set) {
  const Handle& data = set.emblemsetData();
  return {data.data(), data.data() + data.size()};
}

// A set is complete or it is not made: whichever element cannot be made (its
// rendition, its capture or its compression failing), the full set and the
// set with high-resolution elements give null, never a set without it.
TEST(Thumbnails, AnElementThatCannotBeMadeFailsTheBuild) {
  auto image = opaquePicture(300, 200);
  struct Case {
    thumbnails::ResampleFunction resample;
    int failingSide;
    bool failingEncode;
    bool highResolution;
  };
  const Case cases[] = {
      {&failAtSide, 256, false, false},         {&failAtSide, 32, false, false},
      {&uncapturableAtSide, 128, false, false}, {&uncapturableAtSide, 16, false, false},
      {&resampleImage, 512, true, false},       {&resampleImage, 256, true, false},
      {&failAtSide, 1024, false, true},         {&failAtSide, 64, false, true},
      {&uncapturableAtSide, 32, false, true},   {&resampleImage, 1024, true, true},
      {&resampleImage, 32, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "side " << c.failingSide << (c.failingEncode ? " encode" : "")
                 << (c.highResolution ? " high resolution" : ""));
    ResampleSeam seam(c.resample);
    EncodeSeam encode;
    gFailingSide = c.failingEncode ? 0 : c.failingSide;
    gFailingEncodeSide = c.failingEncode ? c.failingSide : 0;
    EXPECT_EQ(Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh,
                                                        c.highResolution),
              nullptr);
    if (!c.highResolution) {
      EXPECT_EQ(Emblemset::emblemsetWithThumbnailsOfImage(*image), nullptr);
    }
  }
  gFailingSide = 0;
}

// When no thread can be started every element is made on the calling
// thread: the same bytes as on the pool, none left out.
TEST(Thumbnails, WithoutThreadsTheSetIsTheSame) {
  auto image = opaquePicture(1100, 700);
  auto pooled = Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh, true);
  ASSERT_NE(pooled, nullptr);
  workpool::FailThreadStartsForTesting(true);
  auto alone = Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh, true);
  EXPECT_EQ(workpool::StartedThreadsForTesting(), 0);
  workpool::FailThreadStartsForTesting(false);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(bytesOf(*alone), bytesOf(*pooled));
  std::vector<OSType> expected = kAllElements;
  for (OSType type : Emblemset::highResolutionElementTypes()) expected.push_back(type);
  EXPECT_EQ(storedTypes(alone->emblemsetData()), expected);
}

// Made in one run or added afterwards, the high-resolution elements are the
// same; the 512 one is the 512 element's bytes.
TEST(Thumbnails, HighResolutionElementsMadeTogetherEqualThoseAddedAfterwards) {
  auto image = opaquePicture(1300, 900);
  auto together = Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh, true);
  ASSERT_NE(together, nullptr);
  auto after = Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh);
  ASSERT_NE(after, nullptr);
  ASSERT_TRUE(after->addHighResolutionElementsOfImage(*image, NSImageInterpolationHigh));
  EXPECT_EQ(bytesOf(*together), bytesOf(*after));
  EXPECT_EQ(element(*together, fourCC("ic14")), element(*together, fourCC("ic09")));
}

TEST(Thumbnails, AFailed512RenditionEndsTheBuild) {
  auto image = opaquePicture(64, 64);
  for (auto function : {&failAtSide, &uncapturableAtSide}) {
    ResampleSeam seam(function);
    gFailingSide = 512;
    EXPECT_EQ(Emblemset::emblemsetWithThumbnailsOfImage(*image, 3), nullptr);
    EXPECT_EQ(Emblemset::emblemsetWithThumbnailsOfImage(*image), nullptr);
  }
  gFailingSide = 0;
  EXPECT_EQ(GraphicsContext::currentContext(), nullptr);
}

TEST(Thumbnails, NoMemoryForTheEmptySetMeansNoSet) {
  auto image = opaquePicture(16, 16);
  ScopedHandleAllocationFailure failing;
  EXPECT_EQ(Emblemset::emblemsetWithThumbnailsOfImage(*image), nullptr);
}

TEST(Thumbnails, ASourceWithoutPixelsStillGivesTwelveTransparentElements) {
  // Resampling does not fail for an empty image; every element is transparent.
  auto empty = Image::initWithSize(Size{100, 100});
  auto set = Emblemset::emblemsetWithThumbnailsOfImage(*empty);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(storedTypes(set->emblemsetData()), kAllElements);
  EXPECT_EQ(element(*set, fourCC("s8mk")), std::vector<std::uint8_t>(256, 0));
}

}  // namespace
}  // namespace glyphmint
