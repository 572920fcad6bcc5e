// Packed coefficient storage: files that keep their coefficients until the
// last scan decode to exactly the pixels of libjpeg's own storage, whatever
// their layout, and a file whose coefficients do not fit the budget is
// refused as too large. Inputs are written with libjpeg in the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/imaging/codecs/jpeg/JpegDecoder.h"
#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

using codecs::CoefficientBudget;

struct JpegRecipe {
  const char* name;
  int width, height;
  int components;  // 1 grey, 3 colour
  int quality;
  int hSampling, vSampling;  // of the first component; the others 1 × 1
  // Scans as (component or -1 for all, Ss, Se, Ah, Al); none: libjpeg's
  // standard progression.
  std::vector<jpeg_scan_info> scans;
  double noise;  // 0 smooth .. 1 noise only
};

// A picture with smooth shapes, edges and as much noise as asked for.
std::vector<std::uint8_t> Picture(const JpegRecipe& r) {
  std::vector<std::uint8_t> pixels(std::size_t(r.width) * std::size_t(r.height) *
                                   std::size_t(r.components));
  std::uint32_t seed = 12345;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      for (int c = 0; c < r.components; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double smooth =
            128 + 100 * ((x * (c + 1) + y * 2) % 97) / 97.0 - ((x / 16 + y / 16) % 2 ? 40 : 0);
        const double value = smooth * (1 - r.noise) + double(seed >> 24) * r.noise;
        pixels[(std::size_t(y) * std::size_t(r.width) + std::size_t(x)) *
                   std::size_t(r.components) +
               std::size_t(c)] = std::uint8_t(value < 0     ? 0
                                              : value > 255 ? 255
                                                            : value);
      }
  return pixels;
}

Bytes Encode(const JpegRecipe& r) {
  const std::vector<std::uint8_t> pixels = Picture(r);
  return testing::EncodeJpeg({.width = r.width,
                              .height = r.height,
                              .components = r.components,
                              .quality = r.quality,
                              .pixels = pixels,
                              .configure = [&r](jpeg_compress_struct& cinfo) {
                                cinfo.comp_info[0].h_samp_factor = r.hSampling;
                                cinfo.comp_info[0].v_samp_factor = r.vSampling;
                                for (int c = 1; c < r.components; ++c)
                                  cinfo.comp_info[c].h_samp_factor =
                                      cinfo.comp_info[c].v_samp_factor = 1;
                                if (r.scans.empty()) {
                                  jpeg_simple_progression(&cinfo);
                                } else {
                                  cinfo.scan_info = r.scans.data();
                                  cinfo.num_scans = int(r.scans.size());
                                }
                              }});
}

jpeg_scan_info Scan(int component, int ss, int se, int ah, int al) {
  jpeg_scan_info scan{};
  if (component < 0) {
    scan.comps_in_scan = 3;
    for (int c = 0; c < 3; ++c) scan.component_index[c] = c;
  } else {
    scan.comps_in_scan = 1;
    scan.component_index[0] = component;
  }
  scan.Ss = ss;
  scan.Se = se;
  scan.Ah = ah;
  scan.Al = al;
  return scan;
}

constexpr CoefficientBudget kLibjpegOwn = {.plainLimit = std::numeric_limits<std::size_t>::max()};
constexpr CoefficientBudget kPacked = {.plainLimit = 0};
// Not even the windows fit.
constexpr CoefficientBudget kNothing = {.plainLimit = 0, .budget = 1};

DecodedImage DecodeWith(const Bytes& bytes, const CoefficientBudget& budget,
                        std::uint32_t neededSide = 0) {
  return codecs::DecodeJpeg({bytes.data(), bytes.size()}, {.neededSide = neededSide}, budget);
}

// Both decoded to 8-bit RGBA bitmaps, equal pixel for pixel.
void ExpectSamePixels(const DecodedImage& got, const DecodedImage& want) {
  ASSERT_TRUE(DecodedBitmap(got) && DecodedBitmap(want));
  ExpectSameDecoding(got, want);
}

class PackedCoefficients : public ::testing::TestWithParam<JpegRecipe> {};

TEST_P(PackedCoefficients, GiveTheSamePixelsAsLibjpegsOwnStorage) {
  const Bytes bytes = Encode(GetParam());
  for (const std::uint32_t neededSide : {0u, 60u}) {
    SCOPED_TRACE(neededSide);
    const DecodedImage own = DecodeWith(bytes, kLibjpegOwn, neededSide);
    const DecodedImage packed = DecodeWith(bytes, kPacked, neededSide);
    ExpectSamePixels(packed, own);
  }
  // The packed storage did hold them: without room it refuses the file.
  EXPECT_EQ(DecodeWith(bytes, kNothing).status, DecodeStatus::kTooLarge);
}

std::vector<JpegRecipe> Recipes() {
  // Only the DC and the first AC bits are ever sent: libjpeg smooths the
  // blocks, reading the rows around each one.
  const std::vector<jpeg_scan_info> unrefined = {Scan(-1, 0, 0, 0, 1), Scan(0, 1, 5, 0, 2),
                                                 Scan(1, 1, 63, 0, 1), Scan(2, 1, 63, 0, 1)};
  const std::vector<jpeg_scan_info> unrefinedGrey = {Scan(0, 0, 0, 0, 0), Scan(0, 1, 63, 0, 3)};
  // Sequential, one component a scan.
  const std::vector<jpeg_scan_info> componentScans = {Scan(0, 0, 63, 0, 0), Scan(1, 0, 63, 0, 0),
                                                      Scan(2, 0, 63, 0, 0)};
  return {
      {"colour420", 203, 157, 3, 85, 2, 2, {}, 0.2},
      {"grey", 130, 90, 1, 75, 1, 1, {}, 0.3},
      // Nearly every coefficient set and many beyond a byte: blocks kept whole.
      {"noise444quality100", 96, 80, 3, 100, 1, 1, {}, 1.0},
      {"colour422", 171, 64, 3, 90, 2, 1, {}, 0.1},
      {"smoothed420", 200, 150, 3, 80, 2, 2, unrefined, 0.1},
      {"smoothedGrey", 99, 101, 1, 80, 1, 1, unrefinedGrey, 0.0},
      {"sequentialScans", 150, 120, 3, 90, 2, 2, componentScans, 0.2},
  };
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackedCoefficients, ::testing::ValuesIn(Recipes()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PackedCoefficients, ABudgetTooSmallForTheCoefficientsRefusesTheFile) {
  // Noise at full quality: every coefficient nonzero, most beyond a byte.
  const Bytes bytes = Encode({"noise", 512, 512, 3, 100, 1, 1, {}, 1.0});
  const std::size_t plain = std::size_t(512 / 8) * (512 / 8) * 3 * sizeof(JBLOCK);
  // Half of what libjpeg's own storage needs cannot hold them.
  const DecodedImage refused = DecodeWith(bytes, {.plainLimit = 0, .budget = plain / 2});
  EXPECT_EQ(refused.status, DecodeStatus::kTooLarge);
  EXPECT_TRUE(refused.reps.empty());
  // A quarter more does: whole blocks cost a byte more each, rows keep some
  // room to grow, and the windows are a few rows.
  const DecodedImage decoded = DecodeWith(bytes, {.plainLimit = 0, .budget = plain + plain / 4});
  ExpectSamePixels(decoded, DecodeWith(bytes, kLibjpegOwn));
}

}  // namespace
}  // namespace glyphmint::codecs_test
