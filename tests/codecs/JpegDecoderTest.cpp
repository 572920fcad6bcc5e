// JPEG: colour models, progressive files, EXIF orientation, DCT scaling and
// embedded profiles, on files Pillow writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <jpeglib.h>

#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

INSTANTIATE_TEST_SUITE_P(Jpeg, PictureFiles,
                         ::testing::Values(PictureFile{"rgb.jpg", 6},
                                           PictureFile{"ycbcr420.jpg", 12},
                                           PictureFile{"progressive.jpg", 6}),
                         PictureFileName);

TEST(JpegDecoder, GreyComesOutAsEqualChannels) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage image = Decode(PillowFixture("grey.jpg"));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  for (int q = 0; q < 4; ++q) {
    const Rgba c = kQuadrantColours[std::size_t(q)];
    // Pillow's grey: L = (299 R + 587 G + 114 B) / 1000.
    const int grey = (299 * c.r + 587 * c.g + 114 * c.b) / 1000;
    const Rgba got = PixelAt(*bitmap, (q & 1) ? 30 : 10, (q & 2) ? 22 : 7);
    EXPECT_TRUE(Near(got, {grey, grey, grey, 255}, 3)) << "quadrant " << q << ": " << got;
  }
}

TEST(JpegDecoder, AdobeCmykIsReadInverted) {
  GLYPHMINT_REQUIRE_PILLOW();
  // Inks: magenta + yellow, cyan + yellow, cyan + magenta, half black.
  const DecodedImage image = Decode(PillowFixture("cmyk.jpg"));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  const Rgba want[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {127, 127, 127, 255}};
  for (int q = 0; q < 4; ++q) {
    const Rgba got = PixelAt(*bitmap, (q & 1) ? 30 : 10, (q & 2) ? 22 : 7);
    EXPECT_TRUE(Near(got, want[q], 4)) << "quadrant " << q << ": " << got;
  }
}

// A 16 × 16 CMYK JPEG of one ink mix, written by libjpeg without the Adobe
// marker: its values are ink amounts as they stand.
Bytes PlainCmykJpeg(const std::uint8_t (&ink)[4]) {
  Bytes pixels(16 * 16 * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], ink, 4);
  return testing::EncodeJpeg(
      {.width = 16,
       .height = 16,
       .components = 4,
       .quality = 95,
       .pixels = pixels,
       .configure = [](jpeg_compress_struct& cinfo) { cinfo.write_Adobe_marker = FALSE; }});
}

TEST(JpegDecoder, CmykWithoutAdobeMarkerIsReadAsInk) {
  const std::uint8_t magentaAndYellow[4] = {0, 255, 255, 0};
  const DecodedImage image = Decode(PlainCmykJpeg(magentaAndYellow));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_TRUE(Near(PixelAt(*bitmap, 8, 8), {255, 0, 0, 255}, 4)) << PixelAt(*bitmap, 8, 8);
}

class JpegOrientation : public ::testing::TestWithParam<int> {};

TEST_P(JpegOrientation, ComesOutUpright) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage image = Decode(PillowFixture("orient" + std::to_string(GetParam()) + ".jpg"));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  ExpectQuadrants(*bitmap, kPictureWidth, kPictureHeight, 6);
}

INSTANTIATE_TEST_SUITE_P(AllEight, JpegOrientation, ::testing::Range(1, 9));

TEST(JpegDecoder, ScalesDownInTheDctAndKeepsOrientation) {
  GLYPHMINT_REQUIRE_PILLOW();
  // Stored 400 × 240, upright 240 × 400.
  const Bytes bytes = PillowFixture("large-orient6.jpg");
  struct Case {
    std::uint32_t neededSide;
    int width, height;
  };
  // The larger decoded side keeps at least twice the needed side.
  const Case cases[] = {
      {0, 240, 400},    // full size
      {101, 240, 400},  // 1/2 would give 200 on the long side
      {100, 120, 200},  // 1/2
      {50, 60, 100},    // 1/4
      {13, 30, 50},     // 1/8 at most
      {6, 8, 13},       // 1/8, then boxes of 4 averaged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.neededSide);
    const DecodedImage image = Decode(bytes, {.neededSide = c.neededSide});
    ASSERT_EQ(image.reps.size(), 1u);
    const auto* bitmap = dynamic_cast<const BitmapImageRep*>(image.reps[0].get());
    ASSERT_NE(bitmap, nullptr);
    ExpectQuadrants(*bitmap, c.width, c.height, 12);
    // A reduced decode stands for the whole picture: logical and native
    // sizes stay those of the upright full-size image.
    EXPECT_EQ(image.size.width, 240);
    EXPECT_EQ(image.size.height, 400);
    EXPECT_EQ(bitmap->size().width, 240);
    EXPECT_EQ(bitmap->nativePixelsWide(), 240);
    EXPECT_EQ(bitmap->nativePixelsHigh(), 400);
  }
}

TEST(JpegColour, EmbeddedProfilesAreConvertedUnlessSrgb) {
  GLYPHMINT_REQUIRE_PILLOW();
  auto centre = [](const char* file) {
    const DecodedImage image = Decode(PillowFixture(file));
    const BitmapImageRep* bitmap = DecodedBitmap(image);
    return bitmap ? PixelAt(*bitmap, 8, 8) : Rgba{-1, -1, -1, -1};
  };
  // Linear 128 is sRGB 188; sRGB 128 stays.
  EXPECT_TRUE(Near(centre("linear.jpg"), {188, 188, 188, 255}, 2)) << centre("linear.jpg");
  EXPECT_TRUE(Near(centre("linear-grey.jpg"), {188, 188, 188, 255}, 2))
      << centre("linear-grey.jpg");
  EXPECT_TRUE(Near(centre("srgb.jpg"), {128, 128, 128, 255}, 1)) << centre("srgb.jpg");
  EXPECT_TRUE(Near(centre("linear-big-profile.jpg"), {188, 188, 188, 255}, 2));
}

// The APP2 markers of `jpeg` with their offsets and lengths (marker included).
std::vector<std::pair<std::size_t, std::size_t>> IccMarkers(const Bytes& jpeg) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = std::size_t(jpeg[at + 2] << 8 | jpeg[at + 3]) + 2;
    if (jpeg[at + 1] == 0xE2) found.emplace_back(at, length);
    at += length;
  }
  return found;
}

TEST(JpegColour, ProfilePartsAreJoinedInSequenceOrder) {
  GLYPHMINT_REQUIRE_PILLOW();
  const Bytes original = PillowFixture("linear-big-profile.jpg");
  const auto markers = IccMarkers(original);
  ASSERT_GE(markers.size(), 3u);
  // Move the first part after the last: the sequence numbers still order them.
  Bytes shuffled(original.begin(), original.begin() + std::ptrdiff_t(markers[0].first));
  const std::size_t restStart = markers[0].first + markers[0].second;
  const std::size_t lastEnd = markers.back().first + markers.back().second;
  shuffled.insert(shuffled.end(), original.begin() + std::ptrdiff_t(restStart),
                  original.begin() + std::ptrdiff_t(lastEnd));
  shuffled.insert(shuffled.end(), original.begin() + std::ptrdiff_t(markers[0].first),
                  original.begin() + std::ptrdiff_t(restStart));
  shuffled.insert(shuffled.end(), original.begin() + std::ptrdiff_t(lastEnd), original.end());
  const DecodedImage image = Decode(shuffled);
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_TRUE(Near(PixelAt(*bitmap, 8, 8), {188, 188, 188, 255}, 2));

  // A part missing: the profile is unusable and the pixels stay as stored.
  Bytes missing(original.begin(), original.begin() + std::ptrdiff_t(markers[1].first));
  missing.insert(missing.end(),
                 original.begin() + std::ptrdiff_t(markers[1].first + markers[1].second),
                 original.end());
  const DecodedImage plain = Decode(missing);
  const BitmapImageRep* unconverted = DecodedBitmap(plain);
  ASSERT_NE(unconverted, nullptr);
  EXPECT_TRUE(Near(PixelAt(*unconverted, 8, 8), {128, 128, 128, 255}, 1));
}

TEST(JpegColour, CmykProfilesAreUsedWhenPresent) {
  GLYPHMINT_REQUIRE_PILLOW();
  // The profile maps every ink mix to L* 50, sRGB 119.
  const DecodedImage image = Decode(PillowFixture("cmyk-constant.jpg"));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  for (int q = 0; q < 4; ++q) {
    const Rgba got = PixelAt(*bitmap, (q & 1) ? 30 : 10, (q & 2) ? 22 : 7);
    EXPECT_TRUE(Near(got, {119, 119, 119, 255}, 3)) << "quadrant " << q << ": " << got;
  }
}

TEST(JpegDecoder, RefusesHugeImagesFromTheFrameHeader) {
  GLYPHMINT_REQUIRE_PILLOW();
  Bytes bytes = PillowFixture("rgb.jpg");
  // Patch the baseline frame header (FFC0: length, precision, height, width).
  std::size_t at = 2;
  while (at + 9 < bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] == 0xC0))
    at += std::size_t(bytes[at + 2] << 8 | bytes[at + 3]) + 2;
  ASSERT_LT(at + 9, bytes.size());
  bytes[at + 5] = bytes[at + 6] = bytes[at + 7] = bytes[at + 8] = 0xFF;  // 65535 × 65535
  EXPECT_EQ(Decode(bytes).status, DecodeStatus::kTooLarge);
  EXPECT_EQ(
      Decode(PillowFixture("rgb.jpg"), {.maxPixels = kPictureWidth * kPictureHeight - 1}).status,
      DecodeStatus::kTooLarge);
  EXPECT_TRUE(Decode(PillowFixture("rgb.jpg"), {.maxPixels = kPictureWidth * kPictureHeight}));
}

// A greyscale progressive JPEG of side × side in which every scan codes
// nothing: one DC scan of zero differences, then `scans - 1` single-coefficient
// AC scans (successive approximation, so the progression is valid) that skip
// all blocks in runs of 32767 empty ones. A few bytes a scan, each scan a pass
// over every block.
Bytes EmptyScansJpeg(int side, int scans) {
  Bytes out = {0xFF, 0xD8};
  auto segment = [&out](std::uint8_t marker, std::initializer_list<std::uint8_t> body) {
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), body);
  };
  auto entropy = [&out](std::size_t bitCount, bool (*bit)(std::size_t)) {
    std::uint8_t byte = 0;
    std::size_t filled = 0;
    for (std::size_t i = 0; i < bitCount || filled % 8; ++i) {
      byte = std::uint8_t(byte << 1 | (i < bitCount ? bit(i) : 1));
      if (++filled % 8 == 0) {
        out.push_back(byte);
        if (byte == 0xFF) out.push_back(0);  // stuffed
        byte = 0;
      }
    }
  };
  Bytes quantisation(65, 1);
  quantisation[0] = 0;
  out.insert(out.end(), {0xFF, 0xDB, 0, 67});
  out.insert(out.end(), quantisation.begin(), quantisation.end());
  const auto hi = std::uint8_t(side >> 8), lo = std::uint8_t(side);
  segment(0xC2, {8, hi, lo, hi, lo, 1, 1, 0x11, 0});
  // One code of one bit in each table: DC difference 0; AC "run of 2^14 +
  // 14 more bits" empty blocks.
  segment(0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  segment(0xC4, {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0});
  const std::size_t blocks = std::size_t((side + 7) / 8) * std::size_t((side + 7) / 8);
  segment(0xDA, {1, 1, 0x00, 0, 0, 0x00});
  entropy(blocks, [](std::size_t) { return false; });
  const std::size_t runs = (blocks + 32766) / 32767;
  int made = 1;
  for (int k = 1; k < 64 && made < scans; ++k)
    for (int al = 13; al >= 0 && made < scans; --al, ++made) {
      const int ah = al == 13 ? 0 : al + 1;
      segment(0xDA, {1, 1, 0x00, std::uint8_t(k), std::uint8_t(k), std::uint8_t(ah << 4 | al)});
      entropy(runs * 15, [](std::size_t i) { return i % 15 != 0; });
    }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The work of a file's scans is bounded by the blocks they visit, not by
// what the file holds: tiny files of many empty scans over a large picture are
// refused, the same layout with a usual number of scans is read.
TEST(JpegDecoder, BoundsTheWorkOfItsScans) {
  struct Case {
    int side, scans;
    bool read;
  } cases[] = {
      {2048, 12, true},   // a usual count
      {2048, 60, true},   // within 64 visits a block
      {2048, 70, false},  // beyond
      {64, 400, true},    // small pictures may have hundreds
      {64, 520, false},   // but not more than 500
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.side << "² in " << c.scans << " scans");
    const Bytes file = EmptyScansJpeg(c.side, c.scans);
    const DecodedImage image = Decode(file, {.neededSide = 128});
    if (c.read)
      EXPECT_TRUE(image) << ToString(image.status);
    else
      EXPECT_EQ(image.status, DecodeStatus::kTooLarge);
  }
}

// Read from a file a buffer at a time, a JPEG decodes as its bytes do in
// memory, at full size and scaled down, whole or cut anywhere (the end of a
// cut file reads as the memory source's end does: a warning, then an end of
// image).
TEST(JpegDecoder, FilesDecodeAsTheirBytesDoWholeOrCut) {
  GLYPHMINT_REQUIRE_PILLOW();
  testing::TempDir dir;
  const std::filesystem::path file = dir / "picture.jpg";
  for (const char* name : {"rgb.jpg", "progressive.jpg", "cmyk.jpg", "orient6.jpg",
                           "linear-big-profile.jpg", "large-orient6.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes whole = PillowFixture(name);
    for (const std::size_t length :
         {whole.size(), whole.size() * 2 / 3, whole.size() / 5, std::size_t(300)}) {
      SCOPED_TRACE(length);
      const Bytes bytes(whole.begin(),
                        whole.begin() + std::ptrdiff_t(std::min(length, whole.size())));
      testing::writeFile(file, bytes);
      for (const std::uint32_t side : {0u, 8u}) {
        const DecodedImage fromMemory = Decode(bytes, {.neededSide = side});
        ExpectSameDecoding(LoadImageFromFile(file.string(), {.neededSide = side}), fromMemory);
      }
    }
  }
}

}  // namespace
}  // namespace glyphmint::codecs_test
