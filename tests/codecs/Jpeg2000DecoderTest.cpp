// JPEG 2000 through its module: JP2 files and raw codestreams made by
// Pillow and by openjpeg's own encoder decode to the same picture as the PNG
// they were made from.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"
#include "tests/codecs/ModuleTestPictures.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using testing::MakeTestPicture;
using testing::MaxSampleDifference;
using testing::OnlyBitmap;
using testing::TempDir;

// Encodes small known pictures as JPEG 2000, decodes them through `codecs::DecodeJpeg2000` and
// compares the bitmap with a reference worked out some other way: the source samples, a colour
// formula or openjpeg's own decode. Pillow supplies ordinary files, while `EncodeRaw` drives
// opj_compress for layouts with unusual precision, subsampling or resolution levels. Tests that
// depend on one of these tools skip themselves when it is not installed. The later tests turn to
// refusals, where the status of the result matters, and to recognising the format from its first
// bytes.
constexpr int kWidth = 40, kHeight = 24;

// The static local keeps the answer, so the program is looked up once per run however many tests
// ask.
bool HaveOpenjpegEncoder() {
  static const bool available = testing::haveProgram("opj_compress");
  return available;
}

// A file written by Pillow in `mode` as JP2 or J2K, with its reference pixels.
struct PillowCase {
  // Serves twice: as the mode of the source picture and as the first half of the test's name.
  const char* mode;
  // Pillow picks the format from the file name: "jp2" gives the boxed container, "j2k" the bare
  // codestream.
  const char* extension;
};

class Jpeg2000FromPillow : public ::testing::TestWithParam<PillowCase> {};

TEST_P(Jpeg2000FromPillow, DecodesToThePictureOfThePng) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  const PillowCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(MakeTestPicture(dir / "in.png", dir / "in.rgba", c.mode, kWidth, kHeight));
  const std::string encoded = (dir / (std::string("in.") + c.extension)).string();
  // The save gets no format argument, so the extension in `encoded` decides what is written. A
  // status other than 0 stops the test before it reads a file that may not exist.
  ASSERT_EQ(testing::runPython("import sys\nfrom PIL import Image\n"
                               "Image.open(sys.argv[1]).save(sys.argv[2])",
                               {(dir / "in.png").string(), encoded})
                .status,
            0);

  const DecodedImage image = codecs::DecodeJpeg2000(testing::readFile(encoded), {});
  const BitmapImageRep* bitmap = OnlyBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(image.size.width, kWidth);
  EXPECT_EQ(image.size.height, kHeight);
  // The comparison covers the alpha samples too, so the LA and RGBA cases also check transparency.
  EXPECT_LE(MaxSampleDifference(*bitmap, testing::readFile(dir / "in.rgba"), kWidth, kHeight), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, Jpeg2000FromPillow,
                         ::testing::Values(PillowCase{"L", "jp2"}, PillowCase{"LA", "jp2"},
                                           PillowCase{"RGB", "jp2"}, PillowCase{"RGBA", "jp2"},
                                           PillowCase{"L", "j2k"}, PillowCase{"RGB", "j2k"},
                                           PillowCase{"RGBA", "j2k"}),
                         [](const auto& test) {
                           // Gives names such as "RGB_j2k". GoogleTest wants them unique and made
                           // of letters, digits and underscores, which these pairs satisfy.
                           return std::string(test.param.mode) + "_" + test.param.extension;
                         });

// Encodes raw planes with opj_compress: `format` is its -F argument
// (width,height,components,bits,{s|u}@dxXdy:...), samples big-endian.
// `resolutions` is the number of resolution levels (-n).
std::vector<std::uint8_t> EncodeRaw(const TempDir& dir, const std::vector<std::uint8_t>& planes,
                                    const std::string& format, int resolutions = 2) {
  // File names are fixed and overwritten, so one directory serves a whole loop of calls, but a
  // result must be taken before the next call.
  testing::writeFile(dir / "planes.raw", planes);
  // The level count includes full size: 2 allows one halving, 6 allows five.
  const auto result = testing::runCommand({"opj_compress", "-i", (dir / "planes.raw").string(),
                                           "-o", (dir / "out.j2k").string(), "-F", format, "-n",
                                           std::to_string(resolutions)});
  // Returning here keeps an out.j2k left by an earlier call from passing as the new result.
  // Callers see the failure as an empty vector.
  if (result.status != 0) return {};
  return testing::readFile(dir / "out.j2k");
}

TEST(Jpeg2000Decoder, ScalesOtherPrecisionsToEightBits) {
  if (!HaveOpenjpegEncoder()) GTEST_SKIP() << "opj_compress is not installed";
  TempDir dir;
  // 12-bit unsigned grey and 8-bit signed grey: the full range of each maps
  // onto 0...255.
  struct Case {
    const char* format;
    // Must agree with the precision in `format`, since it decides how the samples are scaled and
    // packed.
    int bits;
    bool isSigned;
  };
  for (const Case& c : {Case{"16,4,1,12,u@1x1", 12, false}, Case{"16,4,1,8,s@1x1", 8, true}}) {
    SCOPED_TRACE(c.format);
    std::vector<std::uint8_t> planes;
    std::vector<int> expected;
    // 4095 for 12 bits, 255 for 8.
    const int maximum = (1 << c.bits) - 1;
    for (int i = 0; i < 64; ++i) {
      // Spreads 64 samples (16 × 4) over the range with both ends hit. At 12 bits the step is
      // exactly 65, so i = 32 gives 2080; at 8 bits it gives 129.
      const int level = (i * maximum) / 63;  // unsigned level 0...maximum
      // Signed samples are centred on zero: level 0 is stored as -128 and level 129 as 1. The
      // decoder has to add the offset back.
      const int stored = c.isSigned ? level - (1 << (c.bits - 1)) : level;
      if (c.bits > 8) {
        // High byte first, as the encoder's raw input expects: 2080 is 0x0820, so 0x08 and then
        // 0x20.
        planes.push_back(std::uint8_t(unsigned(stored) >> 8));
        planes.push_back(std::uint8_t(stored));
      } else {
        planes.push_back(std::uint8_t(stored));
      }
      // Expected values come from the unsigned level, whatever the stored sign: 2080 × 255 / 4095
      // = 129.52, so 130.
      expected.push_back(int(std::lround(level * 255.0 / maximum)));
    }
    const DecodedImage image = codecs::DecodeJpeg2000(EncodeRaw(dir, planes, c.format), {});
    const BitmapImageRep* bitmap = OnlyBitmap(image);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->pixelsWide(), 16);
    ASSERT_EQ(bitmap->pixelsHigh(), 4);
    for (std::size_t i = 0; i < 64; ++i) {
      // Pixels are four bytes each and rows follow one another without padding, so a single index
      // walks the picture.
      const std::uint8_t* p = bitmap->bitmapData() + i * 4;
      // The tolerance of 1 admits a decoder that truncates where this test rounds.
      EXPECT_NEAR(p[0], expected[i], 1) << "pixel " << i;
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[0], p[2]);
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST(Jpeg2000Decoder, UpsamplesSubsampledYCbCrAndConvertsItToRgb) {
  if (!HaveOpenjpegEncoder()) GTEST_SKIP() << "opj_compress is not installed";
  TempDir dir;
  constexpr int kSide = 16;
  // Full-size luma, chroma at half size in both directions (4:2:0).
  std::vector<std::uint8_t> luma, cb, cr;
  // Luma runs from 60 to 210, so no sample wraps.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) luma.push_back(std::uint8_t(60 + x * 8 + y * 2));
  for (int y = 0; y < kSide / 2; ++y)
    for (int x = 0; x < kSide / 2; ++x) {
      // Cb varies only across and Cr only down, both between 88 and 158, so swapped planes or axes
      // would show up as wrong colours.
      cb.push_back(std::uint8_t(128 + (x - 4) * 10));
      cr.push_back(std::uint8_t(128 + (y - 4) * 10));
    }
  // Planes follow in component order without interleaving: 256 bytes of luma, then 64 of each
  // chroma.
  std::vector<std::uint8_t> planes = luma;
  planes.insert(planes.end(), cb.begin(), cb.end());
  planes.insert(planes.end(), cr.begin(), cr.end());

  const DecodedImage image =
      codecs::DecodeJpeg2000(EncodeRaw(dir, planes, "16,16,3,8,u@1x1:2x2:2x2"), {});
  const BitmapImageRep* bitmap = OnlyBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->pixelsWide(), kSide);
  ASSERT_EQ(bitmap->pixelsHigh(), kSide);
  int worst = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double l = luma[std::size_t(y * kSide + x)];
      // Each chroma sample covers a 2 × 2 block. Pixel (5, 3) has luma 106 and uses chroma (2, 1),
      // Cb 108 and Cr 98, so b = -20, r = -30 and the result is about (64, 134, 71). Smooth
      // interpolation between chroma samples would exceed the tolerance below.
      const double b = cb[std::size_t((y / 2) * (kSide / 2) + x / 2)] - 128.0;
      const double r = cr[std::size_t((y / 2) * (kSide / 2) + x / 2)] - 128.0;
      const double want[3] = {l + 1.402 * r, l - 0.344136 * b - 0.714136 * r, l + 1.772 * b};
      const std::uint8_t* p = bitmap->bitmapData() + (y * kSide + x) * 4;
      for (int c = 0; c < 3; ++c) {
        // Both ends are reached: blue comes to -10.9 at the top left and 263.2 at the bottom
        // right.
        const int expected = int(std::lround(std::clamp(want[c], 0.0, 255.0)));
        worst = std::max(worst, std::abs(int(p[c]) - expected));
      }
      EXPECT_EQ(p[3], 255);
    }
  EXPECT_LE(worst, 2);
}

// The grey samples of a binary PGM written by opj_decompress, with its size.
struct Greymap {
  // A size of 0 × 0 with no samples is how `ReadPgm` reports a file it cannot use.
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};
Greymap ReadPgm(const std::filesystem::path& file) {
  const std::vector<std::uint8_t> bytes = testing::readFile(file);
  // Four fields (magic, width, height, maximum), comments skipped, then one
  // byte of white space.
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (fields.size() < 4 && at < bytes.size()) {
    // Recognised only where a field could start; the newline that ends the comment is then skipped
    // as white space.
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (std::isspace(bytes[at])) {
      ++at;
    } else {
      std::string field;
      while (at < bytes.size() && !std::isspace(bytes[at])) field += char(bytes[at++]);
      fields.push_back(field);
    }
  }
  Greymap map;
  // Accepts binary grey with one byte a sample; a maximum above 255 would mean two.
  if (fields.size() != 4 || fields[0] != "P5" || fields[3] != "255") return {};
  map.width = std::stoi(fields[1]), map.height = std::stoi(fields[2]);
  // The loop stops on the white space after the maximum, which is a single byte. For "P5 50 30
  // 255" and a newline, `at` is 12 and the samples start at 13.
  const std::size_t start = at + 1, count = std::size_t(map.width) * std::size_t(map.height);
  if (bytes.size() < start + count) return {};
  map.samples.assign(bytes.begin() + std::ptrdiff_t(start),
                     bytes.begin() + std::ptrdiff_t(start + count));
  return map;
}

TEST(Jpeg2000Decoder, LargePicturesDecodeAtALowerResolutionLevel) {
  if (!HaveOpenjpegEncoder()) GTEST_SKIP() << "opj_compress is not installed";
  TempDir dir;
  // Both sides divide by 4 without remainder, so the half and quarter levels have exact sizes.
  constexpr int kFullWidth = 200, kFullHeight = 120;
  std::vector<std::uint8_t> planes;
  // Bricks of 7 × 5 pixels alternate between a ramp across and a ramp down. Values stay within
  // 40...239, so none wraps.
  for (int y = 0; y < kFullHeight; ++y)
    for (int x = 0; x < kFullWidth; ++x)
      planes.push_back(std::uint8_t(((x / 7 + y / 5) % 2) ? 40 + x : 230 - y));
  struct Case {
    int resolutions;           // in the file
    // The larger decoded side must stay at least twice this. 512 would need 1024, more than the
    // picture has, so nothing is reduced.
    std::uint32_t neededSide;  // the caller's
    int levelsLeftOut;         // what the decoder should pick (-1: full size)
    int width, height;         // the bitmap, after any box reduction
  };
  // 25: the larger side keeps 50 (a quarter); 26 would need 52, so only half.
  // With one level to spare, 100 × 60 is then reduced in boxes of 5.
  for (const Case& c : {Case{6, 25, 2, 50, 30}, Case{6, 26, 1, 100, 60}, Case{2, 10, 1, 20, 12},
                        Case{6, 512, -1, kFullWidth, kFullHeight}}) {
    SCOPED_TRACE(std::to_string(c.resolutions) + " levels, needed side " +
                 std::to_string(c.neededSide));
    // Encoded anew for each case because the number of levels is fixed in the file.
    const std::vector<std::uint8_t> bytes = EncodeRaw(
        dir, planes, std::to_string(kFullWidth) + "," + std::to_string(kFullHeight) + ",1,8,u@1x1",
        c.resolutions);
    ASSERT_FALSE(bytes.empty());
    const DecodedImage image = codecs::DecodeJpeg2000(bytes, {.neededSide = c.neededSide});
    ASSERT_EQ(image.reps.size(), 1u);
    const auto* bitmap = dynamic_cast<const BitmapImageRep*>(image.reps[0].get());
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->pixelsWide(), c.width);
    ASSERT_EQ(bitmap->pixelsHigh(), c.height);
    // It still stands for the full picture.
    EXPECT_EQ(bitmap->nativePixelsWide(), kFullWidth);
    EXPECT_EQ(bitmap->nativePixelsHigh(), kFullHeight);
    EXPECT_EQ(image.size.width, kFullWidth);
    EXPECT_EQ(image.size.height, kFullHeight);

    // Without a box reduction after it: openjpeg's own decode of that level.
    const std::uint8_t* p = bitmap->bitmapData();
    // Asking for more than the picture has must give the same bytes as asking for no particular
    // size.
    if (c.levelsLeftOut < 0) {
      const DecodedImage full = codecs::DecodeJpeg2000(bytes, {});
      const BitmapImageRep* reference = OnlyBitmap(full);
      ASSERT_NE(reference, nullptr);
      EXPECT_EQ(std::memcmp(p, reference->bitmapData(), std::size_t(c.width * c.height * 4)), 0);
      continue;
    }
    testing::writeFile(dir / "level.j2k", bytes);
    // The -r argument is the number of highest resolution levels to discard, so 2 turns 200 × 120
    // into 50 × 30.
    ASSERT_EQ(
        testing::runCommand({"opj_decompress", "-i", (dir / "level.j2k").string(), "-o",
                             (dir / "level.pgm").string(), "-r", std::to_string(c.levelsLeftOut)})
            .status,
        0);
    const Greymap level = ReadPgm(dir / "level.pgm");
    // Here the bitmap is 20 wide and openjpeg's level 100. Their pixels cannot be compared one to
    // one, so this confirms just the level's width.
    if (c.width != level.width) {  // reduced in boxes afterwards
      EXPECT_EQ(level.width, kFullWidth >> c.levelsLeftOut);
      continue;
    }
    ASSERT_EQ(level.height, c.height);
    // Counts mismatches so that a bad decode gives one failure rather than thousands. No tolerance
    // is allowed, since the reference is openjpeg's output for the same level.
    int wrong = 0;
    for (int i = 0; i < c.width * c.height; ++i, p += 4)
      if (p[0] != level.samples[std::size_t(i)] || p[1] != p[0] || p[2] != p[0] || p[3] != 255)
        ++wrong;
    EXPECT_EQ(wrong, 0);
  }
}

class Jpeg2000Refusals : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in here also keeps the test body from running, so the tests can rely
  // on both byte vectors being filled.
  void SetUp() override {
    if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
    ASSERT_TRUE(MakeTestPicture(dir_ / "in.png", dir_ / "in.rgba", "RGB", kWidth, kHeight));
    ASSERT_EQ(testing::runPython("import sys\nfrom PIL import Image\n"
                                 "im = Image.open(sys.argv[1])\n"
                                 "im.save(sys.argv[2])\nim.save(sys.argv[3])",
                                 {(dir_ / "in.png").string(), (dir_ / "in.j2k").string(),
                                  (dir_ / "in.jp2").string()})
                  .status,
              0);
    j2k_ = testing::readFile(dir_ / "in.j2k");
    jp2_ = testing::readFile(dir_ / "in.jp2");
  }
  TempDir dir_;
  std::vector<std::uint8_t> j2k_, jp2_;
};

TEST_F(Jpeg2000Refusals, PixelLimitIsAppliedFromTheHeader) {
  DecodeLimits limits;
  // The limit is inclusive: 960 pixels pass a limit of 960 and fail one of 959.
  limits.maxPixels = kWidth * kHeight;
  EXPECT_TRUE(codecs::DecodeJpeg2000(jp2_, limits));
  limits.maxPixels = kWidth * kHeight - 1;
  EXPECT_EQ(codecs::DecodeJpeg2000(jp2_, limits).status, DecodeStatus::kTooLarge);
  EXPECT_EQ(codecs::DecodeJpeg2000(j2k_, limits).status, DecodeStatus::kTooLarge);

  // A codestream whose header claims 60000 × 60000 pixels in one tile (SIZ:
  // Xsiz at offset 8, Ysiz 12, XTsiz 24, YTsiz 28) is refused before
  // anything that size is made.
  std::vector<std::uint8_t> huge = j2k_;
  // The last patched field ends at byte 31, so at least 32 bytes are needed.
  ASSERT_GT(huge.size(), 32u);
  for (std::size_t at : {8u, 12u, 24u, 28u}) {
    // Big-endian 0x0000EA60 is 60000. Tile and picture sizes change together, which keeps the
    // claim to a single tile.
    huge[at] = 0x00, huge[at + 1] = 0x00, huge[at + 2] = 0xEA, huge[at + 3] = 0x60;
  }
  EXPECT_EQ(codecs::DecodeJpeg2000(huge, {}).status, DecodeStatus::kTooLarge);
}

TEST_F(Jpeg2000Refusals, DamagedInputGivesNoImage) {
  for (const std::vector<std::uint8_t>* file : {&j2k_, &jp2_}) {
    // Cut at several points, from inside the header to just before the end.
    for (std::size_t keep :
         {std::size_t(2), std::size_t(12), std::size_t(40), file->size() / 2, file->size() - 2}) {
      SCOPED_TRACE(keep);
      // Cutting two bytes off the end removes just the codestream's end marker, and even that must
      // be refused. A cut to two bytes leaves too little to identify the format, yet still counts
      // as corrupt.
      const std::vector<std::uint8_t> cut(file->begin(), file->begin() + std::ptrdiff_t(keep));
      EXPECT_EQ(codecs::DecodeJpeg2000(cut, {}).status, DecodeStatus::kCorrupt);
    }
  }
  // Empty input is reported as corrupt, whereas the complete signature of another format below is
  // unsupported.
  EXPECT_EQ(codecs::DecodeJpeg2000({}, {}).status, DecodeStatus::kCorrupt);
  const std::vector<std::uint8_t> notJpeg2000 = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_EQ(codecs::DecodeJpeg2000(notJpeg2000, {}).status, DecodeStatus::kUnsupported);
}

TEST(Jpeg2000Sniffer, KnowsBothContainerAndCodestream) {
  const std::vector<std::uint8_t> jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const std::vector<std::uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51, 0, 0x2F};
  // Shares its first byte with the codestream, so a check of 0xFF alone would wrongly accept it.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  // Eleven of the twelve signature bytes: a matching beginning is not enough.
  const std::vector<std::uint8_t> shortJp2(jp2.begin(), jp2.end() - 1);
  EXPECT_TRUE(codecs::SniffJpeg2000(jp2));
  EXPECT_TRUE(codecs::SniffJpeg2000(j2k));
  EXPECT_FALSE(codecs::SniffJpeg2000(jpeg));
  EXPECT_FALSE(codecs::SniffJpeg2000(shortJp2));
}

}  // namespace
}  // namespace glyphmint
