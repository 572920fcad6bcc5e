// Elements handed back as bitmaps with alpha, and the whole set as an image:
// which types, the alpha rule, the bitmap's layout and memory order, data of
// the wrong length, running out of memory, and Pillow reading the same pixels
// from real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "emblemset/Emblemset.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/memory/HandleAllocationFailure.h"
#include "tests/icons/IcnsBytes.h"
#include "tests/icons/SyntheticIcons.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using testing::Bytes;

struct ColourType {
  const char* type;
  int side;
  const char* mask;  // null: the element keeps its own alpha
};

const ColourType kColourTypes[] = {
    {"ic09", 512, nullptr}, {"ic08", 256, nullptr}, {"it32", 128, "t8mk"},
    {"ih32", 48, "h8mk"},   {"il32", 32, "l8mk"},   {"is32", 16, "s8mk"},
};

// A mask unlike the colour element's own alpha, so that the test sees which
// one the bitmap took.
Bytes StripedMask(int side) {
  Bytes mask(std::size_t(side) * std::size_t(side));
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = std::uint8_t((i * 7) % 251);
  return mask;
}

std::unique_ptr<Emblemset> SetOf(const std::vector<std::pair<OSType, Bytes>>& raws) {
  Handle icns = NewHandle(0);
  for (const auto& [type, raw] : raws) {
    EXPECT_EQ(SetEmblemsetData(icns, type, NewHandleWithBytes(raw)), noErr) << fourCCString(type);
  }
  return Emblemset::emblemsetWithEmblemsetHandle(std::move(icns));
}

std::unique_ptr<Emblemset> SetOfBytes(const Bytes& icnsData) {
  return Emblemset::emblemsetWithEmblemsetHandle(NewHandleWithBytes(icnsData));
}

// The raw data that the set holds for `type`.
Bytes RawOf(const Emblemset& set, OSType type) {
  Handle raw = NewHandle(0);
  EXPECT_EQ(GetEmblemsetData(set.emblemsetData(), type, raw), noErr) << fourCCString(type);
  return Bytes(raw.bytes().begin(), raw.bytes().end());
}

Bytes PixelsOf(const BitmapImageRep& bitmap) {
  const std::uint8_t* data = bitmap.bitmapData();
  return Bytes(data, data + bitmap.planeSize());
}

void ExpectElementBitmapLayout(const BitmapImageRep& bitmap, int side) {
  EXPECT_EQ(bitmap.pixelsWide(), side);
  EXPECT_EQ(bitmap.pixelsHigh(), side);
  EXPECT_EQ(bitmap.bitsPerSample(), 8);
  EXPECT_EQ(bitmap.samplesPerPixel(), 4);
  EXPECT_EQ(bitmap.bitsPerPixel(), 32);
  EXPECT_EQ(bitmap.bytesPerRow(), side * 4);
  EXPECT_TRUE(bitmap.hasAlpha());
  EXPECT_FALSE(bitmap.isPlanar());
  EXPECT_EQ(bitmap.colourSpace(), ColourSpace::deviceRGB);
  // Alpha first, and the colour is not multiplied by it.
  EXPECT_EQ(bitmap.bitmapFormat(), NSAlphaFirstBitmapFormat | NSAlphaNonpremultipliedBitmapFormat);
  EXPECT_FALSE(bitmap.isPremultiplied());
}

TEST(ElementBitmaps, EachColourTypeTakesItsAlphaFromItsMask) {
  for (const ColourType& c : kColourTypes) {
    SCOPED_TRACE(c.type);
    std::vector<std::pair<OSType, Bytes>> raws = {{fourCC(c.type), testing::IconLikeARGB(c.side)}};
    if (c.mask) raws.emplace_back(fourCC(c.mask), StripedMask(c.side));
    auto set = SetOf(raws);
    ASSERT_TRUE(set);

    auto bitmap = set->bitmapImageRepWithAlphaForEmblemsetElement(fourCC(c.type));
    ASSERT_TRUE(bitmap);
    ExpectElementBitmapLayout(*bitmap, c.side);

    Bytes expected = RawOf(*set, fourCC(c.type));
    if (c.mask) {
      const Bytes mask = RawOf(*set, fourCC(c.mask));
      for (std::size_t i = 0; i < mask.size(); ++i) expected[i * 4] |= mask[i];
    }
    EXPECT_TRUE(PixelsOf(*bitmap) == expected) << "pixels differ";
  }
}

TEST(ElementBitmaps, WithoutAReadableMaskEveryPixelIsOpaque) {
  for (const ColourType& c : kColourTypes) {
    if (!c.mask) continue;
    SCOPED_TRACE(c.type);
    const Bytes colour = testing::IconLikeARGB(c.side);
    // No mask at all, and a mask whose length is not one byte a pixel (stored
    // by hand: the icns data cannot take it through SetEmblemsetData).
    for (bool withShortMask : {false, true}) {
      auto reference = SetOf({{fourCC(c.type), colour}});
      ASSERT_TRUE(reference);
      Bytes icnsData(reference->emblemsetData().bytes().begin(),
                     reference->emblemsetData().bytes().end());
      if (withShortMask) {
        const Bytes shortMask(std::size_t(c.side) * std::size_t(c.side) - 1, 0x10);
        const Bytes maskOnly = testing::MakeIcns({{fourCC(c.mask), shortMask}});
        icnsData.insert(icnsData.end(), maskOnly.begin() + 8, maskOnly.end());
        StoreBE32(icnsData.data() + 4, std::uint32_t(icnsData.size()));
      }
      auto set = SetOfBytes(icnsData);
      ASSERT_TRUE(set);
      auto bitmap = set->bitmapImageRepWithAlphaForEmblemsetElement(fourCC(c.type));
      ASSERT_TRUE(bitmap);
      ExpectElementBitmapLayout(*bitmap, c.side);
      Bytes expected = RawOf(*set, fourCC(c.type));
      for (std::size_t i = 0; i < expected.size(); i += 4) expected[i] = 0xFF;
      EXPECT_TRUE(PixelsOf(*bitmap) == expected) << "short mask: " << withShortMask;
    }
  }
}

TEST(ElementBitmaps, AlphaIsTheElementsAlphaByteOrTheMaskByte) {
  // An il32 kept at four bytes a pixel (as some writers leave it) carries its
  // own alpha byte; the mask is ORed into it.
  Bytes argb(32 * 32 * 4, 0x22);
  argb[0] = 0x00;   // pixel 0
  argb[4] = 0x40;   // pixel 1
  argb[8] = 0xFF;   // pixel 2
  argb[12] = 0x0F;  // pixel 3
  Bytes mask(32 * 32, 0x80);
  mask[3] = 0x00;
  auto set = SetOfBytes(testing::MakeIcns({{fourCC("il32"), argb}, {fourCC("l8mk"), mask}}));
  ASSERT_TRUE(set);
  auto bitmap = set->bitmapImageRepWithAlphaForEmblemsetElement(fourCC("il32"));
  ASSERT_TRUE(bitmap);
  const std::uint8_t* p = bitmap->bitmapData();
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(p[4], 0xC0);
  EXPECT_EQ(p[8], 0xFF);
  EXPECT_EQ(p[12], 0x0F);
  EXPECT_EQ(p[13], 0x22) << "colour bytes as stored";
}

TEST(ElementBitmaps, OtherTypesMissingElementsAndWrongLengthsGiveNull) {
  auto full = SetOf(testing::FullTwelveElementSet());
  ASSERT_TRUE(full);
  // Masks, indexed colour, 1-bit, the modern elements outside the reading
  // table, and an unknown type: null even though the set could hold them.
  for (const char* type :
       {"t8mk", "s8mk", "icl8", "ics8", "ICN#", "ics#", "ic07", "ic04", "ic10", "abcd", "IC09"}) {
    EXPECT_FALSE(full->bitmapImageRepWithAlphaForEmblemsetElement(fourCC(type))) << type;
  }
  // A colour type of the table that the set does not hold.
  EXPECT_FALSE(full->bitmapImageRepWithAlphaForEmblemsetElement(fourCC("ih32")));
  auto empty = Emblemset::emblemset();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->bitmapImageRepWithAlphaForEmblemsetElement(fourCC("ic09")));

  // Colour data of the wrong length: a 256-pixel PNG filed as ic09, and an
  // il32 whose data is neither packed channels nor four bytes a pixel.
  auto small = SetOf({{fourCC("ic08"), testing::IconLikeARGB(256)}});
  ASSERT_TRUE(small);
  const auto stored = small->emblemsetData().bytes().subspan(16);
  const Bytes png(stored.begin(), stored.end());
  Bytes oddLength(32 * 32 * 4 - 3, 0x01);
  for (const auto& [type, data] :
       std::vector<std::pair<OSType, Bytes>>{{fourCC("ic09"), png}, {fourCC("il32"), oddLength}}) {
    SCOPED_TRACE(fourCCString(type));
    auto set = SetOfBytes(testing::MakeIcns({{type, data}, {fourCC("l8mk"), Bytes(1024, 0xFF)}}));
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->bitmapImageRepWithAlphaForEmblemsetElement(type));
  }
}

TEST(ElementBitmaps, RunningOutOfMemoryGivesNullOrTheWholeBitmap) {
  auto set =
      SetOf({{fourCC("it32"), testing::IconLikeARGB(128)}, {fourCC("t8mk"), StripedMask(128)}});
  ASSERT_TRUE(set);
  auto expected = set->bitmapImageRepWithAlphaForEmblemsetElement(fourCC("it32"));
  ASSERT_TRUE(expected);
  bool succeeded = false;
  for (int allowed = 0; allowed < 16 && !succeeded; ++allowed) {
    SCOPED_TRACE(allowed);
    std::shared_ptr<BitmapImageRep> bitmap;
    {
      ScopedHandleAllocationFailure failing(allowed);
      bitmap = set->bitmapImageRepWithAlphaForEmblemsetElement(fourCC("it32"));
    }
    if (!bitmap) continue;
    succeeded = true;
    // Enough memory for the colour but not the mask would make it opaque, not
    // wrong: either way every pixel's colour is the element's.
    const Bytes pixels = PixelsOf(*bitmap);
    const Bytes want = PixelsOf(*expected);
    ASSERT_EQ(pixels.size(), want.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      if (i % 4 == 0) {
        ASSERT_TRUE(pixels[i] == want[i] || pixels[i] == 0xFF) << i;
      } else {
        ASSERT_EQ(pixels[i], want[i]) << i;
      }
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST(ElementBitmaps, TheWholeSetIsOneImageAndTheIcnsDataStaysAsItWas) {
  auto set = SetOf(testing::FullTwelveElementSet());
  ASSERT_TRUE(set);
  const Bytes before(set->emblemsetData().bytes().begin(), set->emblemsetData().bytes().end());
  auto image = set->imageWithAllReps();
  ASSERT_TRUE(image);
  EXPECT_EQ(Bytes(set->emblemsetData().bytes().begin(), set->emblemsetData().bytes().end()),
            before);
  EXPECT_EQ(image->size(), (Size{512, 512}));

  // Every colour side of the set is there as a bitmap.
  std::vector<int> sides;
  for (const auto& rep : image->representations()) {
    ASSERT_TRUE(rep->isBitmap());
    sides.push_back(static_cast<const BitmapImageRep&>(*rep).pixelsWide());
  }
  for (int side : {512, 256, 128, 32, 16}) {
    EXPECT_NE(std::find(sides.begin(), sides.end(), side), sides.end()) << side;
  }

  // Nothing to read: an empty set, and one that holds only a mask.
  auto empty = Emblemset::emblemset();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->imageWithAllReps());
  auto maskOnly = SetOf({{fourCC("s8mk"), StripedMask(16)}});
  ASSERT_TRUE(maskOnly);
  EXPECT_FALSE(maskOnly->imageWithAllReps());
}

// ARGB to the RGBA order Pillow gives.
Bytes RgbaOf(const BitmapImageRep& bitmap) {
  Bytes argb = PixelsOf(bitmap);
  Bytes rgba(argb.size());
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    rgba[i] = argb[i + 1];
    rgba[i + 1] = argb[i + 2];
    rgba[i + 2] = argb[i + 3];
    rgba[i + 3] = argb[i];
  }
  return rgba;
}

TEST(ElementBitmaps, PillowReadsTheSamePixelsFromRealFiles) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  testing::TempDir dir;
  // No sample file holds ic09: a set of our own, written out, stands in.
  auto ours = SetOf({{fourCC("ic09"), testing::IconLikeARGB(512)}});
  ASSERT_TRUE(ours);
  ASSERT_TRUE(ours->writeToFile((dir / "ic09.icns").string()));

  struct Case {
    std::string file;
    const char* type;
    int side;
  };
  const std::string resKnife = testing::testDataPath("samples/icns/ResKnife-old.icns").string();
  const std::string modern = testing::testDataPath("samples/icns/cp2_app.icns").string();
  const std::vector<Case> cases = {
      {(dir / "ic09.icns").string(), "ic09", 512},
      {modern, "ic08", 256},
      {resKnife, "it32", 128},
      {resKnife, "ih32", 48},
      {resKnife, "il32", 32},
      {resKnife, "is32", 16},
  };
  std::vector<std::string> args = {dir.path().string()};
  for (const Case& c : cases) {
    args.push_back(c.file);
    args.push_back(std::to_string(c.side));
  }
  const auto result = testing::runPython(
      "import sys, os\nfrom PIL import Image\n"
      "out = sys.argv[1]\n"
      "for n, (path, side) in enumerate(zip(sys.argv[2::2], sys.argv[3::2])):\n"
      "  im = Image.open(path); im.size = (int(side), int(side), 1); im.load()\n"
      "  open(os.path.join(out, str(n)), 'wb').write(im.convert('RGBA').tobytes())\n",
      args);
  ASSERT_EQ(result.status, 0) << result.err;

  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.type);
    auto set = SetOfBytes(testing::readFile(c.file));
    ASSERT_TRUE(set);
    auto bitmap = set->bitmapImageRepWithAlphaForEmblemsetElement(fourCC(c.type));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->pixelsWide(), c.side);
    EXPECT_TRUE(RgbaOf(*bitmap) == testing::readFile(dir / std::to_string(n))) << "pixels differ";
  }
}

}  // namespace
}  // namespace glyphmint
