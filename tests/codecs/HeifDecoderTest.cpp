// HEIC and AVIF through the HEIF module: files made losslessly by libheif's
// own encoder (heif-enc) decode to the same picture as the PNG they were
// made from, an embedded colour profile is applied, and limits and damage
// give no image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"
#include "platform/imaging/codecs/modulehost/ModuleLoader.h"
#include "tests/codecs/ModuleTestPictures.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using testing::MakeTestPicture;
using testing::MaxSampleDifference;
using testing::OnlyBitmap;
using testing::TempDir;

// Runs the HEIF decoder on pictures made on the spot. The tests of whole pictures write a PNG with
// Python into a temporary directory, turn it into HEIC or AVIF with the external encoder, and read
// the bytes back for codecs::DecodeHeif; they skip when Pillow or the encoder is absent. The test
// of colour conversion instead calls the module's own decode function in this process, because it
// has to set a threshold in the module's limits, and gathers the rows through a sink of callbacks.
// The sniffer test needs no tools, as it builds its few header bytes by hand.
constexpr int kWidth = 48, kHeight = 32;

bool HaveHeifEncoder() {
  // A function-local static, so the search for the program runs once per process and later tests
  // reuse the answer.
  static const bool available = testing::haveProgram("heif-enc");
  return available;
}

// Encodes `png` without loss (4:4:4, RGB matrix) as HEIC or AVIF.
std::vector<std::uint8_t> EncodeHeif(const TempDir& dir, const std::filesystem::path& png,
                                     bool avif) {
  const std::filesystem::path out = dir / (avif ? "out.avif" : "out.heic");
  // Chroma subsampling would blend neighbouring colours and a YCbCr matrix would round them; with
  // both avoided, the decoded samples can be held to a tolerance of 2 against the source.
  std::vector<std::string> argv = {
      "heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", "-o", out.string()};
  if (avif) argv.push_back("-A");
  argv.push_back(png.string());
  // A failed encoder run gives an empty vector, which callers can tell from a real file with
  // empty().
  if (testing::runCommand(argv).status != 0) return {};
  return testing::readFile(out);
}

struct HeifCase {
  // Serves twice: as the mode of the source picture and as the end of the test's name, so it must
  // keep to characters GoogleTest accepts in names.
  const char* mode;
  bool avif;
};

class HeifFromPng : public ::testing::TestWithParam<HeifCase> {};

TEST_P(HeifFromPng, DecodesToThePictureOfThePng) {
  if (!testing::havePillow() || !HaveHeifEncoder()) GTEST_SKIP() << "needs Pillow and heif-enc";
  const HeifCase& c = GetParam();
  TempDir dir;
  // Writes two forms of one picture: the PNG goes to the encoder, and the raw RGBA samples are
  // kept as the expected result.
  ASSERT_TRUE(MakeTestPicture(dir / "in.png", dir / "in.rgba", c.mode, kWidth, kHeight));
  const std::vector<std::uint8_t> file = EncodeHeif(dir, dir / "in.png", c.avif);
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(codecs::SniffHeif(file));

  const DecodedImage image = codecs::DecodeHeif(file, {});
  const BitmapImageRep* bitmap = OnlyBitmap(image);
  ASSERT_NE(bitmap, nullptr) << "no image decoded";
  EXPECT_EQ(image.size.width, kWidth);
  EXPECT_EQ(image.size.height, kHeight);
  EXPECT_LE(MaxSampleDifference(*bitmap, testing::readFile(dir / "in.rgba"), kWidth, kHeight), 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, HeifFromPng,
                         ::testing::Values(HeifCase{"RGB", false}, HeifCase{"RGBA", false},
                                           HeifCase{"RGB", true}, HeifCase{"RGBA", true}),
                         [](const auto& test) {
                           // Gives names such as heic_RGB and avif_RGBA. They must differ from one
                           // another, so a new case with the same mode and format would clash.
                           return std::string(test.param.avif ? "avif_" : "heic_") +
                                  test.param.mode;
                         });

// Decoded reduced, the picture arrives row by row and is averaged in boxes
// as the rows come: exactly the alpha-weighted box average of the full
// decode, and still standing for the full picture.
TEST(HeifDecoder, LargerThanNeededIsTheBoxAverageOfTheFullDecode) {
  if (!testing::havePillow() || !HaveHeifEncoder()) GTEST_SKIP() << "needs Pillow and heif-enc";
  TempDir dir;
  ASSERT_TRUE(MakeTestPicture(dir / "in.png", dir / "in.rgba", "RGBA", kWidth, kHeight));
  const std::vector<std::uint8_t> file = EncodeHeif(dir, dir / "in.png", false);
  ASSERT_FALSE(file.empty());
  // The reference is the decoder's own full-size result, not the source PNG, so that the
  // comparison tests the reduction alone and can demand exact equality.
  const DecodedImage full = codecs::DecodeHeif(file, {});
  const BitmapImageRep* whole = OnlyBitmap(full);
  ASSERT_NE(whole, nullptr);
  // 48 × 32 wanting 2 × 5 on its larger side: boxes of 4, 12 × 8.
  const DecodedImage image = codecs::DecodeHeif(file, {.neededSide = 5});
  // The factor is the largest that still leaves twice the needed side: 48 / 4 = 12 is at least 10,
  // while 48 / 5 = 9.6 would fall short.
  ASSERT_EQ(image.reps.size(), 1u);
  const auto* reduced = dynamic_cast<const BitmapImageRep*>(image.reps[0].get());
  ASSERT_NE(reduced, nullptr);
  // Both 48 and 32 divide by 4, so each box holds a full 16 pixels. Other sizes could leave
  // partial boxes at the edges, which the loops below don't handle.
  constexpr int kFactor = 4;
  ASSERT_EQ(reduced->pixelsWide(), kWidth / kFactor);
  ASSERT_EQ(reduced->pixelsHigh(), kHeight / kFactor);
  EXPECT_EQ(reduced->nativePixelsWide(), kWidth);
  EXPECT_EQ(reduced->nativePixelsHigh(), kHeight);
  EXPECT_EQ(image.size.width, kWidth);
  // Mismatches are counted, so a broken reduction gives one failure rather than up to 12 × 8 = 96.
  int wrong = 0;
  for (int by = 0; by < kHeight / kFactor; ++by)
    for (int bx = 0; bx < kWidth / kFactor; ++bx) {
      // The first three sums hold colour times alpha, the last plain alpha. The largest possible,
      // 16 × 255 × 255 = 1040400, fits easily.
      unsigned sums[4] = {0, 0, 0, 0};
      for (int y = by * kFactor; y < (by + 1) * kFactor; ++y)
        for (int x = bx * kFactor; x < (bx + 1) * kFactor; ++x) {
          // Rows are taken to follow one another without padding, four bytes a pixel.
          const std::uint8_t* p = whole->bitmapData() + (y * kWidth + x) * 4;
          for (int c = 0; c < 3; ++c) sums[c] += unsigned(p[c]) * p[3];
          sums[3] += p[3];
        }
      const std::uint8_t* got = reduced->bitmapData() + (by * (kWidth / kFactor) + bx) * 4;
      const unsigned count = kFactor * kFactor;
      // Adding half the divisor rounds to nearest: an alpha sum of 1000 gives (1000 + 8) / 16 =
      // 63, for a true mean of 62.5.
      bool same = got[3] == (sums[3] + count / 2) / count;
      // Colour is divided by the alpha sum, so clear pixels don't darken it: one opaque pixel of
      // red 200 among fifteen clear ones gives red 200 at alpha 16. In a wholly clear box the sum
      // is 0, so there is no colour to compare and no division.
      for (int c = 0; c < 3 && sums[3] > 0; ++c)
        same = same && got[c] == (sums[c] + sums[3] / 2) / sums[3];
      if (!same) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// A grey 128 in a linear-light RGB space (sRGB's primaries, gamma 1) is a
// much lighter grey in sRGB: about 188.
TEST(HeifDecoder, EmbeddedProfileIsBroughtToSrgb) {
  if (!testing::havePillow() || !HaveHeifEncoder()) GTEST_SKIP() << "needs Pillow and heif-enc";
  TempDir dir;
  // The script calls Little CMS through ctypes. The pointer results are declared as c_void_p
  // because ctypes otherwise assumes int and would cut 64-bit addresses. The profile is saved
  // twice: first without a buffer to learn its size, then into one of that size.
  static const char* const kScript = R"(
import ctypes, sys
from PIL import Image
lcms = ctypes.CDLL("liblcms2.so.2")
class xyY(ctypes.Structure): _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("Y", ctypes.c_double)]
class Primaries(ctypes.Structure): _fields_ = [("r", xyY), ("g", xyY), ("b", xyY)]
lcms.cmsBuildGamma.restype = ctypes.c_void_p
lcms.cmsBuildGamma.argtypes = [ctypes.c_void_p, ctypes.c_double]
lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
lcms.cmsCreateRGBProfile.argtypes = [ctypes.POINTER(xyY), ctypes.POINTER(Primaries), ctypes.c_void_p * 3]
lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
linear = lcms.cmsBuildGamma(None, 1.0)
white = xyY(0.3127, 0.3290, 1.0)
primaries = Primaries(xyY(0.64, 0.33, 1), xyY(0.30, 0.60, 1), xyY(0.15, 0.06, 1))
profile = lcms.cmsCreateRGBProfile(ctypes.byref(white), ctypes.byref(primaries),
                                   (ctypes.c_void_p * 3)(linear, linear, linear))
size = ctypes.c_uint32(0)
lcms.cmsSaveProfileToMem(ctypes.c_void_p(profile), None, ctypes.byref(size))
data = ctypes.create_string_buffer(size.value)
lcms.cmsSaveProfileToMem(ctypes.c_void_p(profile), data, ctypes.byref(size))
Image.new("RGB", (16, 16), (128, 128, 128)).save(sys.argv[1], icc_profile=data.raw[:size.value])
)";
  ASSERT_EQ(testing::runPython(kScript, {(dir / "linear.png").string()}).status, 0);
  const DecodedImage image = codecs::DecodeHeif(EncodeHeif(dir, dir / "linear.png", false), {});
  const BitmapImageRep* bitmap = OnlyBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  // The pixel at (8, 8), the middle of the 16 × 16 picture.
  const std::uint8_t* p = bitmap->bitmapData() + (8 * 16 + 8) * 4;
  // 128 / 255 is 0.502 in linear light, which the sRGB curve encodes as about 0.737, or 188 of
  // 255. If the profile were ignored the value would stay near 128, far outside the tolerance.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 188, 3) << "channel " << c;
  EXPECT_EQ(p[3], 255);
}

TEST(HeifDecoder, LimitsAndDamageGiveNoImage) {
  if (!testing::havePillow() || !HaveHeifEncoder()) GTEST_SKIP() << "needs Pillow and heif-enc";
  TempDir dir;
  ASSERT_TRUE(MakeTestPicture(dir / "in.png", dir / "in.rgba", "RGBA", kWidth, kHeight));
  for (bool avif : {false, true}) {
    SCOPED_TRACE(avif ? "AVIF" : "HEIC");
    const std::vector<std::uint8_t> file = EncodeHeif(dir, dir / "in.png", avif);
    ASSERT_FALSE(file.empty());
    DecodeLimits limits;
    // The limit is inclusive: 48 × 32 = 1536 pixels pass at a limit of 1536 and are refused at
    // 1535.
    limits.maxPixels = kWidth * kHeight;
    EXPECT_TRUE(codecs::DecodeHeif(file, limits));
    limits.maxPixels = kWidth * kHeight - 1;
    EXPECT_EQ(codecs::DecodeHeif(file, limits).status, DecodeStatus::kTooLarge);

    // The cuts run from a stump of the header to a file lacking just its last byte, for which a
    // partly decoded picture is not accepted either. DecodeHeif is called directly, without format
    // detection, so even 16 bytes must count as corrupt.
    for (std::size_t keep : {std::size_t(16), std::size_t(100), file.size() / 2, file.size() - 1}) {
      SCOPED_TRACE(keep);
      const std::vector<std::uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(keep));
      EXPECT_EQ(codecs::DecodeHeif(cut, {}).status, DecodeStatus::kCorrupt);
    }
  }
}

// A sink that takes the rows the module hands over into one RGBA buffer.
struct RowsSink {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba, iccProfile;
  // Hands the module a buffer of the size it asks for. The sink owns it, and another call would
  // replace its contents.
  static std::uint8_t* Profile(void* context, std::size_t size) {
    auto* sink = static_cast<RowsSink*>(context);
    sink->iccProfile.assign(size, 0);
    return sink->iccProfile.data();
  }
  // Must come before the first row, since Row takes its bounds and offsets from the size stored
  // here. The buffer starts zeroed, so a row that never arrives shows up as zeros in the
  // comparison.
  static int Begin(void* context, std::uint32_t width, std::uint32_t height) {
    auto* sink = static_cast<RowsSink*>(context);
    sink->width = width, sink->height = height;
    sink->rgba.assign(std::size_t(width) * height * 4, 0);
    return 1;
  }
  static std::uint8_t* Pixels(void*, std::uint32_t, std::uint32_t, std::size_t*) {
    return nullptr;  // rows only
  }
  // Copies the row at once, so the pointer need not outlive the call. Each row is placed by its
  // own index, so the order of arrival doesn't matter, and an index beyond the height is dropped
  // instead of written past the buffer.
  static void Row(void* context, std::uint32_t y, const std::uint8_t* rgba) {
    auto* sink = static_cast<RowsSink*>(context);
    if (y < sink->height)
      std::copy(rgba, rgba + std::size_t(sink->width) * 4,
                sink->rgba.begin() + std::ptrdiff_t(std::size_t(y) * sink->width * 4));
  }
};

// Decodes in this process with the module, converted by libheif or, from
// `ownFrom` pixels on, by the module itself.
int DecodeInProcess(const std::vector<std::uint8_t>& file, std::uint64_t ownFrom, RowsSink* out) {
  const gm_module_v1* module = OpenDecoderModule(DecoderModule::kHeif);
  // -1 stands for a module that could not be opened or has no decode function; the callers' check
  // for GM_MODULE_OK then fails.
  if (!module || !module->decode) return -1;
  gm_module_limits limits{};
  limits.max_pixels = std::uint64_t(1) << 28;
  // The maximum value leaves small pictures to libheif, while 1 makes the module's own conversion
  // eligible for any picture.
  limits.own_conversion_from_pixels = ownFrom;
  // Filled by position, so the order must match the struct's members; the fourth is left null.
  const gm_module_sink sink = {out,     RowsSink::Pixels, RowsSink::Profile,
                               nullptr, RowsSink::Begin,  RowsSink::Row};
  return module->decode(file.data(), file.size(), &limits, &sink);
}

// A large picture's planes are brought to RGBA by the module, not libheif:
// forced on small pictures, the result stays within a unit or two of
// libheif's own conversion whatever the matrix, range, alpha and depth.
TEST(HeifDecoder, OwnConversionOfThePlanesMatchesLibheifs) {
  if (!testing::havePillow() || !HaveHeifEncoder()) GTEST_SKIP() << "needs Pillow and heif-enc";
  TempDir dir;
  // Photo-like: gradients and noise in every channel.
  static const char* const kScript = R"(
import sys
from PIL import Image
w, h = 96, 64
r = Image.linear_gradient('L').resize((w, h))
g = Image.radial_gradient('L').resize((w, h))
b = Image.effect_noise((w // 4, h // 4), 60).resize((w, h), Image.BILINEAR)
rgb = Image.merge('RGB', (r, g, b))
rgb.save(sys.argv[1] + '/rgb.png')
rgba = rgb.copy()
rgba.putalpha(Image.linear_gradient('L').rotate(90).resize((w, h)))
rgba.save(sys.argv[1] + '/rgba.png')
rgb.convert('L').save(sys.argv[1] + '/grey.png')
rgb.convert('L').convert('I').point(lambda v: v * 257).save(sys.argv[1] + '/grey16.png')
from PIL import ImageCms
srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
rgb.save(sys.argv[1] + '/profiled.png', icc_profile=srgb)
)";
  ASSERT_EQ(testing::runPython(kScript, {dir.path().string()}).status, 0);
  struct Case {
    const char* name;
    const char* png;
    std::vector<std::string> options;
    // With -1 the file stays as the encoder wrote it, and fullRange below is not used.
    int matrixCoefficients = -1;  // else written into the file's nclx colour box
    bool fullRange = true;
  };
  // Lossy encoding does no harm here: both conversions read the same file, so whatever the encoder
  // lost is lost to both.
  const std::vector<Case> cases = {
      {"4:2:0 unspecified matrix", "rgb.png", {"-q", "70", "-p", "chroma=420"}},
      {"with alpha", "rgba.png", {"-q", "70", "-p", "chroma=420"}},
      {"grey", "grey.png", {"-q", "70", "-p", "chroma=420"}},
      {"10-bit grey", "grey16.png", {"-q", "70", "-b", "10"}},
      {"ICC profile", "profiled.png", {"-q", "70", "-p", "chroma=420"}},
      {"AVIF BT.601 with alpha", "rgba.png", {"-q", "70", "-A"}},
      {"AVIF BT.601, Display P3", "rgb.png", {"-q", "70", "-A"}, 6, true},
      // Descriptions libheif converts otherwise: left to it.
      {"AVIF BT.709 limited range", "rgb.png", {"-q", "70", "-A"}, 1, false},
      {"AVIF BT.2020", "rgb.png", {"-q", "70", "-A"}, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One path is reused for all cases; each file is read into memory before the next case
    // overwrites it.
    const std::filesystem::path out = dir / "case.heif";
    std::vector<std::string> argv = {"heif-enc", "-o", out.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back((dir / c.png).string());
    ASSERT_EQ(testing::runCommand(argv).status, 0);
    std::vector<std::uint8_t> file = testing::readFile(out);
    if (c.matrixCoefficients >= 0) {
      // The colour box's primaries (Display P3), transfer (sRGB), matrix
      // (16 bits each), range.
      const std::string box = "colrnclx";
      // Finds the box type and the colour type that follows it, eight letters in all, so the
      // values start at at + 8.
      const auto at = std::search(file.begin(), file.end(), box.begin(), box.end());
      ASSERT_LT(at + 15, file.end());
      // The numbers are big-endian pairs: matrix 6 becomes the bytes 0, 6, and the range flag is
      // the top bit of the last byte. Overwriting in place keeps all box sizes and offsets valid.
      // The coded planes don't change, only how they are described, which is enough since the two
      // conversions are compared with each other and not with the source.
      const std::uint8_t values[7] = {0,
                                      12,
                                      0,
                                      13,
                                      0,
                                      std::uint8_t(c.matrixCoefficients),
                                      std::uint8_t(c.fullRange ? 0x80 : 0)};
      std::copy(values, values + 7, at + 8);
    }
    RowsSink byLibheif, byModule;
    ASSERT_EQ(DecodeInProcess(file, std::numeric_limits<std::uint64_t>::max(), &byLibheif),
              GM_MODULE_OK);
    ASSERT_EQ(DecodeInProcess(file, 1, &byModule), GM_MODULE_OK);
    // The sizes must agree before the loop below, which uses one index for both buffers.
    ASSERT_EQ(byModule.width, byLibheif.width);
    ASSERT_EQ(byModule.height, byLibheif.height);
    int worst = 0;
    for (std::size_t i = 0; i < byModule.rgba.size(); ++i)
      worst = std::max(worst, std::abs(int(byModule.rgba[i]) - int(byLibheif.rgba[i])));
    EXPECT_LE(worst, 2) << "largest difference " << worst;
    // The embedded profile comes with the pixels either way.
    EXPECT_EQ(byModule.iccProfile, byLibheif.iccProfile);
    // Holds in both directions: the profiled picture must deliver a profile, and the others must
    // not.
    EXPECT_EQ(byModule.iccProfile.empty(), std::string(c.png) != "profiled.png");
  }
}

// ftyp box: size, 'ftyp', major brand, minor version, compatible brands.
std::vector<std::uint8_t> FileType(const std::string& major, const std::string& compatible) {
  // The fixed part is 16 bytes, four each for size, type, major brand and minor version;
  // "mif1heic" makes it 24. Just the lowest size byte is set, so the compatible brands must stay
  // below 240 bytes.
  std::vector<std::uint8_t> box = {0, 0, 0, std::uint8_t(16 + compatible.size())};
  // The minor version needs the explicit length 4, as a string built from the literal alone would
  // end at its first zero byte and be empty.
  for (const std::string& part :
       {std::string("ftyp"), major, std::string("\0\0\0\0", 4), compatible})
    box.insert(box.end(), part.begin(), part.end());
  return box;
}

TEST(HeifSniffer, ClaimsHeifBrandsOnly) {
  EXPECT_TRUE(codecs::SniffHeif(FileType("heic", "mif1heic")));
  EXPECT_TRUE(codecs::SniffHeif(FileType("avif", "")));
  EXPECT_TRUE(codecs::SniffHeif(FileType("mif1", "")));
  EXPECT_TRUE(codecs::SniffHeif(FileType("isom", "avifmif1")));   // brand among the compatible
  EXPECT_FALSE(codecs::SniffHeif(FileType("isom", "iso2mp41")));  // an MP4 video
  EXPECT_FALSE(codecs::SniffHeif(FileType("qt  ", "")));
  std::vector<std::uint8_t> tooShortBox = FileType("heic", "");
  // A box of 12 bytes has no room for the minor version, so it is refused although its major brand
  // reads heic.
  tooShortBox[3] = 12;
  EXPECT_FALSE(codecs::SniffHeif(tooShortBox));
  // The box claims 24 bytes but ten are there, ending in the middle of the major brand; the
  // sniffer has to check the real length as well as the declared one.
  const std::vector<std::uint8_t> truncated = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e'};
  EXPECT_FALSE(codecs::SniffHeif(truncated));
}

}  // namespace
}  // namespace glyphmint
