// ICNS as an input image: every colour element a representation, the image's
// logical size that of the largest; real files made on Macs.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

struct Summary {
  std::size_t bitmaps = 0;
  int largestSide = 0;
  bool allRGBA8 = true;
  bool someTransparent = false;
};

Summary Summarise(const DecodedImage& image) {
  Summary s;
  for (const auto& rep : image.reps) {
    const auto* bitmap = dynamic_cast<const BitmapImageRep*>(rep.get());
    if (!bitmap) continue;
    ++s.bitmaps;
    s.largestSide = std::max(s.largestSide, bitmap->pixelsWide());
    s.allRGBA8 = s.allRGBA8 && bitmap->isRGBA8() && !bitmap->isPremultiplied();
    for (int y = 0; y < bitmap->pixelsHigh(); ++y)
      for (int x = 0; x < bitmap->pixelsWide(); ++x)
        if (PixelAt(*bitmap, x, y).a == 0) s.someTransparent = true;
  }
  return s;
}

TEST(IcnsDecoder, EveryElementBecomesARepresentation) {
  struct Case {
    const char* file;
    std::size_t minimumBitmaps;
    int largestSide;
    float logicalSide;
  };
  const Case cases[] = {
      // PNG and ARGB elements; the largest are ic08 and ic13 (256 pixels,
      // 256 and 128 points): the image takes the larger size.
      {"samples/icns/cp2_app.icns", 7, 256, 256},
      // Packed RGB with 8-bit masks up to it32.
      {"samples/icns/ResKnife-old.icns", 4, 128, 128},
      // 4- and 8-bit indexed icons with 1-bit masks, 32-bit up to il32.
      {"samples/icns/Resource file.icns", 5, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const DecodedImage image = Decode(testing::readFile(testing::testDataPath(c.file)));
    const Summary s = Summarise(image);
    EXPECT_GE(s.bitmaps, c.minimumBitmaps);
    EXPECT_EQ(s.bitmaps, image.reps.size());
    EXPECT_EQ(s.largestSide, c.largestSide);
    EXPECT_TRUE(s.allRGBA8);
    EXPECT_TRUE(s.someTransparent) << "masks should make some pixels transparent";
    EXPECT_EQ(image.size.width, c.logicalSide);
    EXPECT_EQ(image.size.height, c.logicalSide);
  }
}

TEST(IcnsDecoder, LeavesOutElementsAboveThePixelLimit) {
  const Bytes bytes = testing::readFile(testing::testDataPath("samples/icns/cp2_app.icns"));
  const DecodedImage image = Decode(bytes, {.maxPixels = 128 * 128});
  const Summary s = Summarise(image);
  EXPECT_EQ(s.largestSide, 128);
  EXPECT_EQ(Decode(bytes, {.maxPixels = 15 * 15}).status, DecodeStatus::kTooLarge);
}

// Icns data holding `count` 'ic10' elements, each a grey PNG of side × side.
Bytes IcnsOfLargePngElements(int count, int side) {
  PngPicture picture;
  picture.width = picture.height = side;
  picture.colourType = 0;
  picture.samples.assign(std::size_t(side) * std::size_t(side), 90);
  const Bytes png = EncodePng(picture);
  Bytes icns = {'i', 'c', 'n', 's'};
  PutBE32(icns, std::uint32_t(8 + std::size_t(count) * (8 + png.size())));
  for (int i = 0; i < count; ++i) {
    icns.insert(icns.end(), {'i', 'c', '1', '0'});
    PutBE32(icns, std::uint32_t(8 + png.size()));
    icns.insert(icns.end(), png.begin(), png.end());
  }
  return icns;
}

TEST(IcnsDecoder, LargePngElementsAreReadReducedWithinOneBudgetForTheFile) {
  // Needing 16 pixels, elements above 64 × 64 are read reduced: 300 by 9.
  // Only the element drawn is decoded: the first of the largest.
  const DecodedImage image = Decode(IcnsOfLargePngElements(3, 300), {.neededSide = 16});
  ASSERT_EQ(image.reps.size(), 1u);
  const auto& bitmap = dynamic_cast<const BitmapImageRep&>(*image.reps[0]);
  EXPECT_EQ(bitmap.pixelsWide(), 34);
  EXPECT_EQ(bitmap.nativePixelsWide(), 300);
  EXPECT_EQ(bitmap.size().width, 150);  // a double-density element
  EXPECT_EQ(PixelAt(bitmap, 20, 20), (Rgba{90, 90, 90, 255}));
  EXPECT_EQ(image.size.width, 150);
  // Read whole, as many elements as the file's budget holds (16 Mi pixels),
  // not as many as each element's limit would let through.
  const DecodedImage whole = Decode(IcnsOfLargePngElements(6, 1800));
  EXPECT_EQ(whole.reps.size(), 5u);
}

// With a needed side, the one element decoded is the one the image is drawn
// from when every element is decoded: the bitmap of the most pixels after
// reduction, the first of equally large ones, the next when it is damaged;
// an element decoded whole can outdo a larger one read reduced.
TEST(IcnsDecoder, OnlyTheElementDrawnIsDecodedChosenFromTheDeclaredSizes) {
  struct Element {
    const char* type;
    int side;
    std::uint8_t grey;
    bool damaged = false;
  };
  auto icnsOf = [](const std::vector<Element>& elements) {
    Bytes body;
    for (const Element& e : elements) {
      PngPicture picture;
      picture.width = picture.height = e.side;
      picture.colourType = 0;
      picture.samples.assign(std::size_t(e.side) * std::size_t(e.side), e.grey);
      Bytes png = EncodePng(picture);
      if (e.damaged) png.resize(png.size() - 20);  // IEND and the data's end gone
      body.insert(body.end(), e.type, e.type + 4);
      PutBE32(body, std::uint32_t(8 + png.size()));
      body.insert(body.end(), png.begin(), png.end());
    }
    Bytes icns = {'i', 'c', 'n', 's'};
    PutBE32(icns, std::uint32_t(8 + body.size()));
    icns.insert(icns.end(), body.begin(), body.end());
    return icns;
  };
  struct Case {
    const char* name;
    std::vector<Element> elements;
    int side;  // of the bitmap drawn
    int grey;
  };
  // Needing 4 pixels, PNG elements above 16 × 16 are read reduced to at
  // least 8 pixels a side; those of 16 × 16 and less are read whole.
  const std::vector<Case> cases = {
      {"largest first", {{"ic09", 120, 30}, {"ic08", 64, 60}}, 8, 30},
      {"largest last", {{"ic07", 40, 30}, {"ic08", 64, 60}, {"ic09", 204, 90}}, 9, 90},
      {"equal reductions: the first", {{"ic08", 64, 60}, {"ic09", 72, 90}}, 8, 60},
      {"reduced less than one read whole", {{"ic09", 300, 30}, {"icp4", 16, 200}}, 16, 200},
      {"the largest damaged", {{"ic08", 80, 60}, {"ic09", 410, 90, true}}, 8, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes icns = icnsOf(c.elements);
    const DecodedImage image = Decode(icns, {.neededSide = 4});
    ASSERT_TRUE(image);
    const BitmapImageRep* drawn = nullptr;
    for (const auto& rep : image.reps) {
      const auto& bitmap = dynamic_cast<const BitmapImageRep&>(*rep);
      if (!drawn ||
          bitmap.pixelsWide() * bitmap.pixelsHigh() > drawn->pixelsWide() * drawn->pixelsHigh())
        drawn = &bitmap;
    }
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->pixelsWide(), c.side);
    EXPECT_EQ(PixelAt(*drawn, 3, 3).r, c.grey);
  }
}

TEST(IcnsDecoder, DecodesJpeg2000ElementsThroughTheirModule) {
  GLYPHMINT_REQUIRE_PILLOW();
  const Bytes jp2 = PillowFixture("quadrants.jp2");
  if (!Decode(jp2)) GTEST_SKIP() << "the JPEG 2000 module is not available";
  // Icns data of one double-density 32-point element (64 pixels) in JPEG 2000.
  Bytes icns = {'i', 'c', 'n', 's'};
  PutBE32(icns, std::uint32_t(16 + jp2.size()));
  icns.insert(icns.end(), {'i', 'c', '1', '2'});
  PutBE32(icns, std::uint32_t(8 + jp2.size()));
  icns.insert(icns.end(), jp2.begin(), jp2.end());
  const DecodedImage image = Decode(icns);
  ASSERT_EQ(image.reps.size(), 1u);
  const auto* bitmap = dynamic_cast<const BitmapImageRep*>(image.reps[0].get());
  ASSERT_NE(bitmap, nullptr);
  ExpectQuadrants(*bitmap, 64, 64, 0);
  EXPECT_EQ(image.size.width, 32);
  EXPECT_EQ(bitmap->size().height, 32);
  // Above the limit the element is left out like any other.
  EXPECT_EQ(Decode(icns, {.maxPixels = 64 * 64 - 1}).status, DecodeStatus::kTooLarge);
}

// Icns data of the elements given, in order.
Bytes IcnsOf(const std::vector<std::pair<std::string, Bytes>>& elements) {
  Bytes body;
  for (const auto& [type, data] : elements) {
    body.insert(body.end(), type.begin(), type.end());
    PutBE32(body, std::uint32_t(8 + data.size()));
    body.insert(body.end(), data.begin(), data.end());
  }
  Bytes icns = {'i', 'c', 'n', 's'};
  PutBE32(icns, std::uint32_t(8 + body.size()));
  icns.insert(icns.end(), body.begin(), body.end());
  return icns;
}

Bytes GreyPng(int side, std::uint8_t grey) {
  PngPicture picture;
  picture.width = picture.height = side;
  picture.colourType = 0;
  picture.samples.assign(std::size_t(side) * std::size_t(side), grey);
  return EncodePng(picture);
}

// A file is read through its element headers, with only the elements
// decoded fetched from it, while bytes in memory are there whole: both must
// give the same verdict and the same bitmaps, for sound files and for ones
// whose lengths lie.
TEST(IcnsDecoder, AFileDecodesAsTheSameBytesInMemory) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const char* sample : {"samples/icns/cp2_app.icns", "samples/icns/ResKnife-old.icns",
                             "samples/icns/Resource file.icns"})
    files.emplace_back(sample, testing::readFile(testing::testDataPath(sample)));
  Bytes cut = GreyPng(500, 40);
  cut.resize(cut.size() - 20);
  Bytes mask(128 * 128, 0);
  std::memcpy(mask.data(), "\x89PNG\r\n\x1a\n", 8);  // a mask that starts like a PNG
  for (std::size_t i = 8; i < mask.size(); ++i) mask[i] = std::uint8_t(i * 7);
  // it32: its prefix, then each channel's 128 × 128 bytes in runs of 130
  // and one of 4.
  Bytes packed = {0, 0, 0, 0};
  for (int channel = 0; channel < 3; ++channel) {
    for (int run = 0; run < 126; ++run)
      packed.insert(packed.end(), {0xFF, std::uint8_t(run * 2 + channel * 50)});
    packed.insert(packed.end(), {0x81, 7});
  }
  files.emplace_back("mixed", IcnsOf({{"TOC ", Bytes(24, 1)},
                                      {"ic09", GreyPng(700, 30)},
                                      {"ic07", GreyPng(128, 60)},
                                      {"ic10", cut},
                                      {"it32", packed},
                                      {"t8mk", mask},
                                      {"ic08", GreyPng(256, 90)},
                                      {"name", Bytes(100000, 'x')}}));
  if (PillowFixtures())
    files.emplace_back("jpeg 2000", IcnsOf({{"ic12", PillowFixture("quadrants.jp2")},
                                            {"ic07", GreyPng(128, 60)},
                                            {"ic08", PillowFixture("quadrants.jp2")}}));

  testing::TempDir dir;
  for (const auto& [name, sound] : files) {
    std::vector<std::pair<std::string, Bytes>> cases = {{"sound", sound}};
    cases.emplace_back("cut short",
                       Bytes(sound.begin(), sound.begin() + std::ptrdiff_t(sound.size() * 2 / 3)));
    Bytes longer = sound;
    longer.insert(longer.end(), {'i', 's', '3', '2', 0, 0, 0, 3});
    cases.emplace_back("total length short of the file", longer);
    Bytes pastEnd = sound;
    pastEnd[12] = 0x7F;  // the first element's length
    cases.emplace_back("first element past the end", pastEnd);
    Bytes tooShort = sound;
    std::memset(tooShort.data() + 12, 0, 4);
    tooShort[15] = 7;
    cases.emplace_back("first element shorter than its header", tooShort);
    Bytes headerCut = sound;
    headerCut.insert(headerCut.end(), {'i', 'c', '0', '7'});
    headerCut[4] = std::uint8_t((headerCut.size() >> 24) & 0xFF);
    headerCut[5] = std::uint8_t((headerCut.size() >> 16) & 0xFF);
    headerCut[6] = std::uint8_t((headerCut.size() >> 8) & 0xFF);
    headerCut[7] = std::uint8_t(headerCut.size() & 0xFF);
    cases.emplace_back("last element header cut", headerCut);
    for (const auto& [damage, bytes] : cases) {
      const auto path = dir / "icon.icns";
      testing::writeFile(path, bytes);
      const DecodeLimits needing16 = {.neededSide = 16};
      const DecodeLimits small = {.maxPixels = 128 * 128};
      for (const DecodeLimits& limits : {DecodeLimits{}, needing16, small}) {
        SCOPED_TRACE(name + ", " + damage + ", needed side " + std::to_string(limits.neededSide) +
                     ", pixel limit " + std::to_string(limits.maxPixels));
        const DecodedImage fromFile = LoadImageFromFile(path.string(), limits);
        const DecodedImage fromMemory = LoadImageFromData(bytes, limits);
        ExpectSameDecoding(fromFile, fromMemory);
        ASSERT_EQ(fromFile.reps.size(), fromMemory.reps.size());
        EXPECT_EQ(fromFile.size.width, fromMemory.size.width);
        for (std::size_t i = 0; i < fromFile.reps.size(); ++i) {
          const auto& got = dynamic_cast<const BitmapImageRep&>(*fromFile.reps[i]);
          const auto& want = dynamic_cast<const BitmapImageRep&>(*fromMemory.reps[i]);
          ASSERT_EQ(got.pixelsWide(), want.pixelsWide()) << "bitmap " << i;
          ASSERT_EQ(got.pixelsHigh(), want.pixelsHigh()) << "bitmap " << i;
          EXPECT_EQ(got.size().width, want.size().width) << "bitmap " << i;
          EXPECT_EQ(std::memcmp(got.bitmapData(), want.bitmapData(), want.planeSize()), 0)
              << "bitmap " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace glyphmint::codecs_test
