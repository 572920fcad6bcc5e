// Quality of the resampler against an independent one: Pillow's resize of the
// same premultiplied picture with the same filter.
#include <gtest/gtest.h>

#include "tests/imaging/ImagingTestSupport.h"

namespace glyphmint {
namespace {

struct QualityCase {
  const char* name;
  int sourceSide;
  unsigned interpolation;
  const char* pillowFilter;
  int largest;  // the largest difference allowed anywhere
};

class ResamplerQualityTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(ResamplerQualityTest, MatchesPillowAtEveryIconSide) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  const QualityCase& c = GetParam();
  const std::vector<int> sides = {512, 256, 128, 32, 16};
  const auto picture = testing::smoothPicture(c.sourceSide, c.sourceSide);
  const auto reference = testing::pillowResize(*picture, sides, c.pillowFilter);
  ASSERT_EQ(reference.size(), sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const int side = sides[i];
    const testing::Pixels ours = testing::drawOnCanvas(
        *picture, side, side, NSMakeRect(0, 0, float(side), float(side)), {c.interpolation});
    const double mean = testing::meanDifference(ours.bytes, reference[i]);
    const int most = testing::maxDifference(ours.bytes, reference[i]);
    // Pillow rounds to 8 bits between its passes and when premultiplying; we
    // keep floats, so single levels differ (here a mean below 0.2, a few
    // levels at most). Pillow's Lanczos also overshoots at the disc's edge,
    // where ours is clamped: up to 9 levels at 16. A misplaced or
    // mis-weighted filter shows as a mean well above 2 or as large local
    // errors.
    EXPECT_LE(mean, 2.0) << "side " << side << ", largest difference " << most;
    EXPECT_LE(most, c.largest) << "side " << side << ", mean " << mean;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ResamplerQualityTest,
                         ::testing::Values(QualityCase{"LanczosFrom1024", 1024, 3, "LANCZOS", 12},
                                           QualityCase{"LanczosFrom700", 700, 3, "LANCZOS", 12},
                                           QualityCase{"LanczosFrom100", 100, 3, "LANCZOS", 12},
                                           QualityCase{"BicubicFrom700", 700, 4, "BICUBIC", 8},
                                           QualityCase{"BilinearFrom700", 700, 2, "BILINEAR", 8},
                                           QualityCase{"BoxFrom700", 700, 1, "BOX", 8}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace glyphmint
