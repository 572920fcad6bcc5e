/*
 * Checks how a requested bitmap layout is completed, reported back and refused. A table of shapes
 * goes through the factory, and the finished shape is compared with hand-worked numbers and then
 * used to make a second bitmap. The colour space cases run through both ways of creating a bitmap
 * and look at the name as well as the value derived from it. The last table holds shapes for which
 * creation must give null. No graphics context is needed, and each test builds its own bitmaps.
 */
#include "platform/bitmap/BitmapImageRep.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

namespace glyphmint {
namespace {

// Flattens a shape into a tuple so that one EXPECT_EQ compares the listed fields together. The
// colour space name becomes a std::string, so the tuple owns its characters.
auto Fields(const BitmapShape& s) {
  return std::tuple(s.pixelsWide, s.pixelsHigh, s.bitsPerSample, s.samplesPerPixel, s.hasAlpha,
                    s.isPlanar, std::string(s.colorSpaceName), s.bitmapFormat, s.bytesPerRow,
                    s.bitsPerPixel);
}

struct LayoutCase {
  const char* name;
  BitmapShape asked;
  // Bytes in one row of one plane, rounded up to whole bytes unless the request sets a longer row.
  int bytesPerRow;  // as worked out
  int bitsPerPixel;
};

// Zero or omitted row and pixel sizes are the ones to be worked out. Five default pixels take 5 ×
// 32 bits = 20 bytes. Nine 1-bit pixels need 9 bits and so 2 bytes. The planar case counts a
// single plane: 3 × 16 bits = 6 bytes, with 16 bits per pixel although there are two samples. The
// 17-byte row exceeds the 15 bytes needed and must be kept.
const LayoutCase kLayouts[] = {
    {"rgba8", {.pixelsWide = 5, .pixelsHigh = 3}, 20, 32},
    {"rgb8 with spare bytes",
     {.pixelsWide = 5, .pixelsHigh = 3, .samplesPerPixel = 3, .hasAlpha = false, .bytesPerRow = 17},
     17,
     24},
    {"rgb8 in 32-bit pixels",
     {.pixelsWide = 5,
      .pixelsHigh = 1,
      .samplesPerPixel = 3,
      .hasAlpha = false,
      .bitsPerPixel = 32},
     20,
     32},
    {"1-bit grey, a part byte at each row's end",
     {.pixelsWide = 9,
      .pixelsHigh = 2,
      .bitsPerSample = 1,
      .samplesPerPixel = 1,
      .hasAlpha = false,
      .colorSpaceName = NSDeviceWhiteColorSpace},
     2,
     1},
    {"planar 16-bit grey and alpha",
     {.pixelsWide = 3,
      .pixelsHigh = 2,
      .bitsPerSample = 16,
      .samplesPerPixel = 2,
      .isPlanar = true,
      .colorSpaceName = NSDeviceWhiteColorSpace,
      .bitmapFormat = NSAlphaNonpremultipliedBitmapFormat},
     6,
     16},
};

// A bitmap gives back the layout it was made with, with the fields left to it
// worked out, and that description makes a bitmap of the very same layout:
// code reading a bitmap and code making one share one description.
TEST(BitmapImageRepTest, GivesBackItsLayoutAsOneDescription) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    const auto bitmap = BitmapImageRep::make(c.asked);
    ASSERT_NE(bitmap, nullptr);
    // Starting from the request means that a field changed by the factory, other than the two
    // filled in here, shows up as a difference.
    BitmapShape expected = c.asked;
    expected.bytesPerRow = c.bytesPerRow;
    expected.bitsPerPixel = c.bitsPerPixel;
    EXPECT_EQ(Fields(bitmap->shape()), Fields(expected));
    // The size covers one plane, not the whole bitmap: the planar case expects 6 × 2 = 12 bytes in
    // each of its two planes.
    EXPECT_EQ(bitmap->planeSize(), std::size_t(c.bytesPerRow) * std::size_t(c.asked.pixelsHigh));
    EXPECT_EQ(bitmap->numberOfPlanes(), c.asked.isPlanar ? c.asked.samplesPerPixel : 1);
    // Plain arithmetic on the row length, not tied to the height: the one-row case still expects 2
    // × 20 = 40.
    EXPECT_EQ(bitmap->shape().rowOffset(2), 2 * c.bytesPerRow);

    // The row and pixel sizes are now filled in, so this pass takes them as explicit requests and
    // must accept them unchanged.
    const auto again = BitmapImageRep::make(bitmap->shape());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Fields(again->shape()), Fields(bitmap->shape()));
  }
}

// A colour space is given by name, through either way of making a bitmap;
// the bitmap keeps the name as given and tells the colour space it names.
TEST(BitmapImageRepTest, TellsTheColourSpaceItsNameNames) {
  // Names must match exactly: one missing last letter or a different case gives `other`, not the
  // nearest known space.
  const struct {
    std::string_view name;
    ColourSpace space;
  } cases[] = {
      {NSDeviceRGBColorSpace, ColourSpace::deviceRGB},
      {NSDeviceWhiteColorSpace, ColourSpace::deviceWhite},
      {"NSDeviceCMYKColorSpace", ColourSpace::other},
      {"NSDeviceRGBColorSpac", ColourSpace::other},
      {"nsdevicergbcolorspace", ColourSpace::other},
      {"", ColourSpace::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto byShape = BitmapImageRep::make({.pixelsWide = 2,
                                               .pixelsHigh = 2,
                                               .samplesPerPixel = 3,
                                               .hasAlpha = false,
                                               .colorSpaceName = c.name});
    // The trailing zeros leave the format without flags and the row and pixel sizes to be worked
    // out, as the omitted fields do above.
    const auto byArguments = BitmapImageRep::initWithBitmapDataPlanes(nullptr, 2, 2, 8, 3, false,
                                                                      false, c.name, 0, 0, 0);
    for (const auto& bitmap : {byShape, byArguments}) {
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bitmap->colourSpace(), c.space);
      EXPECT_EQ(bitmap->colorSpaceName(), c.name);
      EXPECT_EQ(bitmap->shape().colorSpaceName, c.name);
      EXPECT_EQ(bitmap->shape().colourSpace(), c.space);
    }
    // Several names share `other`, so the way back from value to name is checked for the known
    // spaces alone.
    if (c.space != ColourSpace::other) {
      EXPECT_EQ(ColourSpaceName(c.space), c.name);
    }
  }
  // The description of a known colour space outlives its bitmap.
  BitmapShape kept = BitmapImageRep::make({.pixelsWide = 1,
                                           .pixelsHigh = 1,
                                           .samplesPerPixel = 2,
                                           .colorSpaceName = NSDeviceWhiteColorSpace})
                         ->shape();
  // The bitmap was a temporary and is gone by now, so the name must not point into storage that it
  // owned.
  EXPECT_EQ(kept.colorSpaceName, NSDeviceWhiteColorSpace);
}

// The limits are approached closely: 15 bytes is one short of four 32-bit pixels, and 24 bits
// cannot hold four 8-bit samples. The last shape has 32768 × 8193 = 268,468,224 pixels, one row
// more than 2^28. "alpha without colour" relies on alpha being on by default, which leaves its
// single sample no room for grey.
TEST(BitmapImageRepTest, RefusesInconsistentOrOversizedLayouts) {
  const struct {
    const char* name;
    BitmapShape shape;
  } refused[] = {
      {"no width", {.pixelsWide = 0, .pixelsHigh = 4}},
      {"negative height", {.pixelsWide = 4, .pixelsHigh = -1}},
      {"no bits per sample", {.pixelsWide = 4, .pixelsHigh = 4, .bitsPerSample = 0}},
      {"33 bits per sample", {.pixelsWide = 4, .pixelsHigh = 4, .bitsPerSample = 33}},
      {"six samples", {.pixelsWide = 4, .pixelsHigh = 4, .samplesPerPixel = 6}},
      {"alpha without colour", {.pixelsWide = 4, .pixelsHigh = 4, .samplesPerPixel = 1}},
      {"pixels narrower than their samples",
       {.pixelsWide = 4, .pixelsHigh = 4, .bitsPerPixel = 24}},
      {"rows shorter than their pixels", {.pixelsWide = 4, .pixelsHigh = 4, .bytesPerRow = 15}},
      {"negative row length", {.pixelsWide = 4, .pixelsHigh = 4, .bytesPerRow = -16}},
      {"more pixels than may be made", {.pixelsWide = 1 << 15, .pixelsHigh = (1 << 13) + 1}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BitmapImageRep::make(c.shape), nullptr);
  }
}

}  // namespace
}  // namespace glyphmint
