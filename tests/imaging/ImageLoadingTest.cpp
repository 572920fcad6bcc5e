// Images made from files and bytes through the image loader.
#include <gtest/gtest.h>

#include "platform/imaging/Image.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace glyphmint {
namespace {

// Pillow writes the picture, so the loader is checked against an independent encoder. The one odd
// pixel sits in a corner, which would reveal a flipped or mirrored result.
TEST(ImageLoading, ReadsAnImageFileWithItsSizeAndPixels) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  testing::TempDir dir;
  const auto written = testing::runPython(
      "from PIL import Image\n"
      "im = Image.new('RGBA', (5, 3), (10, 20, 30, 255))\n"
      "im.putpixel((4, 0), (200, 100, 50, 128))\n"
      "im.save('picture.png')\n",
      {}, dir.path());
  ASSERT_EQ(written.status, 0) << written.err;

  auto image = Image::initWithContentsOfFile((dir / "picture.png").string());
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->isValid());
  EXPECT_EQ(image->size(), (Size{5, 3}));
  auto* best = image->bestRepresentationForDevice(nullptr);
  ASSERT_TRUE(best && best->isBitmap());
  const testing::Pixels pixels = testing::drawOnCanvas(*best, 5, 3, NSMakeRect(0, 0, 5, 3));
  EXPECT_EQ(pixels.at(0, 2), (testing::Rgba{10, 20, 30, 255}));
  // The file holds straight colour and the canvas premultiplied: 200 × 128/255 = 100.4 gives 100,
  // 100 gives 50 and 50 gives 25.
  EXPECT_EQ(pixels.at(4, 0), (testing::Rgba{100, 50, 25, 128}));  // top right, premultiplied

  // The same bytes from memory must give the same size, without a file name to go by.
  const auto bytes = testing::readFile(dir / "picture.png");
  auto fromBytes = Image::initWithData(bytes);
  ASSERT_NE(fromBytes, nullptr);
  EXPECT_EQ(fromBytes->size(), (Size{5, 3}));
}

TEST(ImageLoading, IcnsDataGivesARepresentationPerElement) {
  const auto bytes = testing::readFile(testing::testDataPath("samples/icns/cp2_app.icns"));
  ASSERT_FALSE(bytes.empty());
  auto image = Image::initWithData(bytes);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->isValid());
  EXPECT_GT(image->representations().size(), 1u);
  // Drawing uses the largest.
  int largest = 0;
  // Width is measured in pixels, not in the representation's drawing size, which can be changed
  // without touching the pixels.
  for (const auto& rep : image->representations())
    if (rep->isBitmap())
      largest = std::max(largest, static_cast<const BitmapImageRep&>(*rep).pixelsWide());
  auto* best = static_cast<const BitmapImageRep*>(image->bestRepresentationForDevice(nullptr));
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->pixelsWide(), largest);
}

// Failure is reported as a null image, whether the content is unknown, the path is missing or a
// folder, or the data is empty or cut short.
TEST(ImageLoading, WhatCannotBeDecodedGivesNoImage) {
  testing::TempDir dir;
  testing::writeFile(dir / "notes.txt", std::string("not an image at all"));
  EXPECT_EQ(Image::initWithContentsOfFile((dir / "notes.txt").string()), nullptr);
  EXPECT_EQ(Image::initWithContentsOfFile((dir / "missing.png").string()), nullptr);
  EXPECT_EQ(Image::initWithContentsOfFile(dir.path().string()), nullptr);  // a folder
  EXPECT_EQ(Image::initWithData({}), nullptr);
  // Begins like a PNG but ends after twelve bytes, so recognising the signature must not be enough
  // to give an image.
  const std::uint8_t truncatedPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  EXPECT_EQ(Image::initWithData(truncatedPng), nullptr);
}

}  // namespace
}  // namespace glyphmint
