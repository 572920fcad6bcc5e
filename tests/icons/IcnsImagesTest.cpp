/*
 * Checks ReadIcnsImages in two ways: on icns data built in memory, where the expected pixels
 * follow from the raw elements, and on sample files, where Pillow and icns2png supply them. Built
 * data comes from Build, which goes through SetEmblemsetData, or from testing::MakeIcns, which
 * stores the bytes as given and so can hold broken or repeated elements. Results are compared
 * through Shapes for order and size and through Pixels for content. The tests share no state, and
 * comparisons that need an outside tool are skipped when it cannot be run.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IcnsImages.h"
#include "platform/icons/IndexedColourTables.h"
#include "platform/icons/png/PngElementReader.h"
#include "platform/icons/png/PngElementWriter.h"
#include "tests/icons/IcnsBytes.h"
#include "tests/icons/SyntheticIcons.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using testing::Bytes;

// 2^30 pixels, far above the 1024 × 1024 = 2^20 of the largest image built here, so no image is
// dropped for its size. The cap on the number of images still applies.
constexpr std::uint64_t kNoLimit = std::uint64_t(1) << 30;

// Copies row by row, because bytesPerRow may be larger than four bytes a pixel and any padding
// would spoil a comparison with tightly packed RGBA.
Bytes Pixels(const BitmapImageRep& rep) {
  Bytes out;
  for (int y = 0; y < rep.pixelsHigh(); ++y) {
    const std::uint8_t* row = rep.bitmapData() + std::size_t(y) * std::size_t(rep.bytesPerRow());
    out.insert(out.end(), row, row + rep.pixelsWide() * 4);
  }
  return out;
}

// "pixels wide x logical width" of each image, in order.
std::vector<std::string> Shapes(const std::vector<std::shared_ptr<BitmapImageRep>>& images) {
  std::vector<std::string> shapes;
  for (const auto& image : images) {
    // These hold for each image a test lists: Pixels relies on four bytes a pixel, and the
    // expected colours are not multiplied by alpha.
    EXPECT_TRUE(image->isRGBA8());
    EXPECT_FALSE(image->isPremultiplied());
    EXPECT_EQ(image->pixelsWide(), image->pixelsHigh());
    shapes.push_back(std::to_string(image->pixelsWide()) + "@" +
                     std::to_string(int(image->size().width)));
  }
  return shapes;
}

// Adds the raw elements in order to one handle that starts empty. An element that is refused is
// reported by its type and the rest are still added.
Bytes Build(const std::vector<std::pair<OSType, Bytes>>& elements) {
  Handle icns = NewHandle(0);
  for (const auto& [type, raw] : elements) {
    Handle data = NewHandleWithBytes(raw);
    EXPECT_EQ(SetEmblemsetData(icns, type, data), noErr) << fourCCString(type);
  }
  return testing::BytesOf(icns);
}

TEST(IcnsImages, FullSetGivesEachColourElementWithItsMask) {
  const auto set = testing::FullTwelveElementSet();
  const Bytes icnsData = Build(set);
  const auto images = ReadIcnsImages(icnsData, kNoLimit);
  // Masks are not images; the 1-bit icons are.
  EXPECT_EQ(Shapes(images),
            (std::vector<std::string>{"512@512", "256@256", "128@128", "32@32", "32@32", "32@32",
                                      "16@16", "16@16", "16@16"}));
  // Stops here on a wrong count, since the code below indexes images by their place in the element
  // order.
  ASSERT_EQ(images.size(), 9u);
  auto raw = [&](const char* type) {
    for (const auto& [t, r] : set) {
      if (fourCCString(t) == type) return r;
    }
    return Bytes{};
  };
  // Moves alpha from first to last: A R G B becomes R G B A.
  auto argbToRgba = [](const Bytes& argb) {
    Bytes rgba;
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      rgba.insert(rgba.end(), {argb[i + 1], argb[i + 2], argb[i + 3], argb[i]});
    }
    return rgba;
  };
  EXPECT_EQ(Pixels(*images[0]), argbToRgba(raw("ic09")));
  // it32's colour with t8mk's alpha: here the same as the raw ARGB.
  EXPECT_EQ(Pixels(*images[2]), argbToRgba(raw("it32")));
  EXPECT_EQ(Pixels(*images[3]), argbToRgba(raw("il32")));
  // icl8 through the palette, masked by the second plane of ICN#.
  const Bytes icl8 = Pixels(*images[4]), indexes = raw("icl8"), oneBit = raw("ICN#");
  const auto& palette = SystemPalette8();
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const PaletteColour c = palette[indexes[i]];
    // ICN# holds two planes of 32 × 32 / 8 = 128 bytes, the mask second, with the leftmost pixel
    // in the top bit. Pixel 35 is byte 128 + 4, bit 0x80 >> 3 = 0x10.
    const bool opaque = oneBit[128 + i / 8] & (0x80 >> (i % 8));
    ASSERT_EQ(Bytes(icl8.begin() + std::ptrdiff_t(i * 4), icl8.begin() + std::ptrdiff_t(i * 4 + 4)),
              (Bytes{c.red, c.green, c.blue, std::uint8_t(opaque ? 255 : 0)}))
        << "pixel " << i;
  }
  // ICN#: black where the icon bit is set.
  const Bytes icn = Pixels(*images[5]);
  for (std::size_t i = 0; i < 1024; ++i) {
    const bool set1 = oneBit[i / 8] & (0x80 >> (i % 8));
    // A clear bit is expected as white with alpha 0, so colour and alpha both follow the icon bit
    // here.
    ASSERT_EQ(icn[i * 4], set1 ? 0 : 255);
    ASSERT_EQ(icn[i * 4 + 3], set1 ? 255 : 0);
  }
}

TEST(IcnsImages, MissingMaskMeansOpaqueAndLimitsLeaveOutLargeImages) {
  const Bytes il32 = testing::IconLikeARGB(32);
  const Bytes icnsData =
      Build({{fourCC("il32"), il32}, {fourCC("ic09"), testing::IconLikeARGB(512)}});
  auto images = ReadIcnsImages(icnsData, kNoLimit);
  ASSERT_EQ(images.size(), 2u);
  const Bytes pixels = Pixels(*images[0]);
  // No l8mk was stored with il32, so alpha must be 255 whatever the raw ARGB had there. Offset 1
  // in the raw data is red, which is offset 0 in RGBA.
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(pixels[i * 4 + 3], 255);
    ASSERT_EQ(pixels[i * 4], il32[i * 4 + 1]);
  }
  // The limit is 65536 pixels an image: 32 × 32 = 1024 fits, 512 × 512 = 262144 does not. The
  // large image is left out without losing the other.
  images = ReadIcnsImages(icnsData, 256 * 256);
  EXPECT_EQ(Shapes(images), std::vector<std::string>{"32@32"});
}

TEST(IcnsImages, ManyElementsAreReadWithinBounds) {
  // 300 copies of a 16 × 16 icon and one mask: the count of images and the
  // pixels in all are bounded, and the mask is found for every copy.
  const Bytes icnsData = [] {
    Handle icns = NewHandle(0);
    Handle one = NewHandle(0);
    Handle raw = NewHandleWithBytes(testing::IconLikeARGB(16));
    EXPECT_EQ(SetEmblemsetData(one, fourCC("is32"), raw), noErr);
    // Borrows the writer's packing: the first 8 bytes are the file header and the next 8 the
    // element header, so the packed is32 data starts at 16.
    const Bytes packed(one.bytes().begin() + 16, one.bytes().end());
    std::vector<std::pair<OSType, Bytes>> elements{{fourCC("s8mk"), Bytes(256, 0x44)}};
    for (int i = 0; i < 300; ++i) elements.emplace_back(fourCC("is32"), packed);
    // MakeIcns writes an entry for each pair without looking at its type, so all 300 copies stay
    // in the data.
    return testing::MakeIcns(elements);
  }();
  auto images = ReadIcnsImages(icnsData, kNoLimit);
  ASSERT_EQ(images.size(), 256u);
  // The last image kept must still get its alpha from the single mask at the start of the data.
  EXPECT_EQ(Pixels(*images[255])[3], 0x44);
  // Each copy just fits the limit of 256 pixels, so only the total can stop the reading: 4 × 256 =
  // 1024 pixels, or four images.
  images = ReadIcnsImages(icnsData, 16 * 16);
  EXPECT_EQ(images.size(), 4u) << "four times the pixel limit in all";
}

TEST(IcnsImages, DoubleDensityTypesHaveHalfTheLogicalSize) {
  Bytes icnsData;
  {
    std::vector<std::pair<OSType, Bytes>> elements;
    for (const char* code : {"ic11", "ic12", "ic13", "ic14", "ic10", "ic07", "icp4"}) {
      const OSType type = fourCC(code);
      // The third letter is tested first because icp4 also ends in 4 and would otherwise get
      // ic14's 512. The last case, 128, is for ic07.
      const int side = code[2] == 'p'   ? 16
                       : code[3] == '1' ? 32
                       : code[3] == '2' ? 64
                       : code[3] == '3' ? 256
                       : code[3] == '4' ? 512
                       : code[3] == '0' ? 1024
                                        : 128;
      elements.emplace_back(type, testing::IconLikeARGB(side));
    }
    icnsData = Build(elements);
  }
  EXPECT_EQ(Shapes(ReadIcnsImages(icnsData, kNoLimit)),
            (std::vector<std::string>{"32@16", "64@32", "256@128", "512@256", "1024@512", "128@128",
                                      "16@16"}));
}

TEST(IcnsImages, BadElementsAreLeftOutAndBadIcnsDataGivesNothing) {
  const Bytes jpeg2000 = {0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0, 0};
  const Bytes goodPng = [] {
    const Bytes argb = testing::IconLikeARGB(16);
    return testing::BytesOf(EncodePngRGBA(argb.data(), PixelOrder::kARGB, 16, 16, 64));
  }();
  // The element lengths are all true, so the reader can step over each bad element and still reach
  // the good icp4 near the end.
  const Bytes icnsData = testing::MakeIcns({
      {fourCC("TOC "), Bytes(16, 0)},
      {fourCC("ic09"), jpeg2000},
      {fourCC("ic08"), Bytes(goodPng.begin(), goodPng.end() - 30)},  // cut short
      {fourCC("is32"), {0x85, 1}},                                   // packing ends early
      {fourCC("ics8"), Bytes(255, 0)},                               // one byte short
      {fourCC("icp4"), goodPng},
      {fourCC("info"), {'<', '?'}},
  });
  EXPECT_EQ(Shapes(ReadIcnsImages(icnsData, kNoLimit)), std::vector<std::string>{"16@16"});

  Bytes lying = icnsData;
  // Bytes 4 to 7 hold the total in big-endian order, so this changes it by one. Even the good icp4
  // must then not be returned.
  lying[7] ^= 1;  // the total length no longer matches
  EXPECT_TRUE(ReadIcnsImages(lying, kNoLimit).empty());
  EXPECT_TRUE(ReadIcnsImages({}, kNoLimit).empty());
  // Four bytes are too few for the 8-byte header, even though the signature is right.
  EXPECT_TRUE(ReadIcnsImages(Bytes{'i', 'c', 'n', 's'}, kNoLimit).empty());
}

// Real files: the order and sizes of the images, and their pixels where
// Pillow reads the same elements.
struct Sample {
  std::string file;
  std::vector<std::string> shapes;
  // Our image index for each of Pillow's sizes ("w,h,scale").
  std::map<std::string, std::size_t> pillowSizes;
};

// The script writes one headerless RGBA file per size, named "w,h,scale", and prints each name
// after writing it. The printed names are then used to find the files and become the keys of the
// map, matching Sample::pillowSizes.
std::map<std::string, Bytes> PillowPixels(const std::filesystem::path& file,
                                          const testing::TempDir& dir) {
  const auto result = testing::runPython(
      "import sys, os\nfrom PIL import Image\n"
      "for s in Image.open(sys.argv[1]).info['sizes']:\n"
      "  im = Image.open(sys.argv[1]); im.size = s; im.load()\n"
      "  name = '%d,%d,%d' % s\n"
      "  open(os.path.join(sys.argv[2], name), 'wb').write(im.convert('RGBA').tobytes())\n"
      "  print(name)\n",
      {file.string(), dir.path().string()});
  EXPECT_EQ(result.status, 0) << result.err;
  std::map<std::string, Bytes> pixels;
  std::istringstream names(result.out);
  for (std::string name; std::getline(names, name);) pixels[name] = testing::readFile(dir / name);
  return pixels;
}

TEST(IcnsImages, RealFilesReadLikePillowReadsThem) {
  const std::vector<Sample> samples = {
      {"ResKnife-old.icns",
       {"16@16", "16@16", "32@32", "32@32", "48@48", "48@48", "128@128"},
       {{"16,16,1", 1}, {"32,32,1", 3}, {"48,48,1", 5}, {"128,128,1", 6}}},
      {"Resource file.icns",
       {"16@16", "16@16", "16@16", "16@16", "32@32", "32@32", "32@32", "32@32"},
       {{"16,16,1", 3}, {"32,32,1", 7}}},
      {"cp2_app.icns",
       {"64@32", "128@128", "256@128", "256@256", "16@16", "32@32", "32@16"},
       {{"32,32,2", 0}, {"128,128,1", 1}, {"128,128,2", 2}, {"256,256,1", 3}, {"16,16,2", 6}}},
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    const auto path = testing::testDataPath("samples/icns/" + sample.file);
    const Bytes bytes = testing::readFile(path);
    const auto images = ReadIcnsImages(bytes, kNoLimit);
    EXPECT_EQ(Shapes(images), sample.shapes);
    // The shapes are checked even without Pillow. A wrong count of images also skips the pixels,
    // as the indexes below could run past the end.
    if (!testing::havePillow() || images.size() != sample.shapes.size()) continue;
    // A new directory for each sample, because names such as "16,16,1" come up in more than one of
    // them.
    testing::TempDir dir;
    const auto pillow = PillowPixels(path, dir);
    // Equal counts, together with the lookup of each size below, mean that Pillow offers no size
    // left uncompared.
    EXPECT_EQ(pillow.size(), sample.pillowSizes.size());
    for (const auto& [size, index] : sample.pillowSizes) {
      SCOPED_TRACE(size);
      ASSERT_TRUE(pillow.count(size));
      EXPECT_TRUE(pillow.at(size) == Pixels(*images[index])) << "pixels differ from Pillow's";
    }
  }
}

// The 8-bit and 4-bit elements of a real file against libicns, which has
// its own copies of both palettes and applies the 1-bit masks.
TEST(IcnsImages, IndexedColourMatchesLibicns) {
  const auto icns2png = testing::runCommand({"icns2png", "-h"});
  // A negative status is taken to mean that the tool could not be run. Whatever it returns for -h
  // otherwise does not matter.
  if (icns2png.status < 0) GTEST_SKIP() << "icns2png is not installed";
  const auto path = testing::testDataPath("samples/icns/Resource file.icns");
  const auto images = ReadIcnsImages(testing::readFile(path), kNoLimit);
  ASSERT_EQ(images.size(), 8u);
  struct Extract {
    const char* depth;
    const char* size;
    std::size_t ours;
  };
  testing::TempDir dir;
  // icns2png runs inside the temporary directory, and the PNG names checked below begin with this
  // copy's name.
  std::filesystem::copy_file(path, dir / "sample.icns");
  for (const char* depth : {"8", "4"}) {
    const auto run =
        testing::runCommand({"icns2png", "-x", "-d", depth, "sample.icns"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  // In this file the 4-bit image comes just before the 8-bit one at both sizes: 1 and 2 at 16
  // pixels, 5 and 6 at 32.
  for (const Extract e : {Extract{"8", "32", 6}, Extract{"8", "16", 2}, Extract{"4", "32", 5},
                          Extract{"4", "16", 1}}) {
    SCOPED_TRACE(std::string(e.depth) + "-bit " + e.size);
    const auto png =
        dir / ("sample_" + std::string(e.size) + "x" + e.size + "x" + e.depth + ".png");
    ASSERT_TRUE(std::filesystem::exists(png));
    DecodedPng extracted;
    ASSERT_TRUE(DecodePngRGBA(testing::readFile(png), {}, &extracted));
    EXPECT_TRUE(testing::BytesOf(extracted.rgba) == Pixels(*images[e.ours]));
  }
}

}  // namespace
}  // namespace glyphmint
