// The loader: the format comes from the content, files are read within the
// size limit, and anything that is not an image gives no image.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "platform/imaging/codecs/Codec.h"
#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

// Loads pictures both by path and from memory, and checks the pixels, the codec chosen or the
// status that comes back. The tests that need files write them into a temporary directory of their
// own, so no test depends on another. The sniffing test skips the loader and hands bytes straight
// to FindCodec. The shared picture is 3 × 2 pixels of three samples each, 18 bytes all set to 90,
// so any pixel has the same known colour.
Bytes SmallPng() {
  PngPicture picture;
  picture.width = 3, picture.height = 2, picture.colourType = 2;
  picture.samples.assign(3 * 2 * 3, 90);
  return EncodePng(picture);
}

TEST(ImageLoader, TellsTheFormatByContentNotByName) {
  testing::TempDir dir;
  testing::writeFile(dir / "picture.jpg", SmallPng());
  testing::writeFile(dir / "no-extension", SmallPng());
  for (const char* name : {"picture.jpg", "no-extension"}) {
    const DecodedImage image = LoadImageFromFile((dir / name).string());
    const BitmapImageRep* bitmap = DecodedBitmap(image);
    ASSERT_NE(bitmap, nullptr) << name;
    // The last pixel of the 3 × 2 picture, so both rows must have been decoded. The samples carry
    // no alpha, hence the expected 255.
    EXPECT_EQ(PixelAt(*bitmap, 2, 1), (Rgba{90, 90, 90, 255}));
  }
}

TEST(ImageLoader, EachSnifferClaimsItsOwnFormat) {
  GLYPHMINT_REQUIRE_PILLOW();
  const std::pair<const char*, const char*> files[] = {
      {"rgb.jpg", "JPEG"}, {"lossless.webp", "WebP"}, {"transparent.gif", "GIF"},
      {"rgb.tif", "TIFF"}, {"rgb24.bmp", "BMP"},      {"png-entries.ico", "ICO"},
  };
  for (const auto& [file, format] : files) {
    const Bytes bytes = PillowFixture(file);
    // Only the bytes reach FindCodec, so the file name cannot help it choose.
    const codecs::Codec* codec = codecs::FindCodec(bytes);
    ASSERT_NE(codec, nullptr) << file;
    // Compares the text of the two C strings; EXPECT_EQ would compare their addresses.
    EXPECT_STREQ(codec->name, format) << file;
  }
  EXPECT_STREQ(codecs::FindCodec(SmallPng())->name, "PNG");
  const Bytes icns = testing::readFile(testing::testDataPath("samples/icns/cp2_app.icns"));
  EXPECT_STREQ(codecs::FindCodec(icns)->name, "ICNS");
  // Short inputs and look-alikes are claimed by nobody.
  for (const Bytes& other : {Bytes{}, Bytes{0x89, 'P'}, Bytes{'B', 'M', 1, 2},
                             Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
                             Bytes{0, 0, 1, 0, 0, 0}, Bytes(100, 0)})
    EXPECT_EQ(codecs::FindCodec(other), nullptr);
}

TEST(ImageLoader, GivesNoImageForWhatCannotBeRead) {
  testing::TempDir dir;
  testing::writeFile(dir / "empty", Bytes{});
  testing::writeFile(dir / "text.png", std::string("just some text, not a picture\n"));
  std::filesystem::create_directory(dir / "folder.png");
  constexpr DecodeStatus kUnreadable = DecodeStatus::kUnreadable;
  EXPECT_EQ(LoadImageFromFile((dir / "missing.png").string()).status, kUnreadable);
  // An empty file can be read, so it fails at recognising the format, unlike a missing file or a
  // folder.
  EXPECT_EQ(LoadImageFromFile((dir / "empty").string()).status, DecodeStatus::kUnknownFormat);
  EXPECT_EQ(LoadImageFromFile((dir / "text.png").string()).status, DecodeStatus::kUnknownFormat);
  EXPECT_EQ(LoadImageFromFile((dir / "folder.png").string()).status, kUnreadable);
  EXPECT_EQ(LoadImageFromFile("").status, kUnreadable);
  // A FIFO would block a reader that does not check for a regular file.
  ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(LoadImageFromFile((dir / "pipe.png").string()).status, kUnreadable);
}

TEST(ImageLoader, ReadsFilesUpToTheSizeLimit) {
  testing::TempDir dir;
  const Bytes png = SmallPng();
  testing::writeFile(dir / "small.png", png);
  // The limit is inclusive: a file of exactly maxFileBytes loads, and a limit one byte lower gives
  // kTooLarge.
  EXPECT_TRUE(LoadImageFromFile((dir / "small.png").string(), {.maxFileBytes = png.size()}));
  EXPECT_EQ(
      LoadImageFromFile((dir / "small.png").string(), {.maxFileBytes = png.size() - 1}).status,
      DecodeStatus::kTooLarge);
  // Data already in memory is held to the same limit.
  EXPECT_EQ(LoadImageFromData(png, {.maxFileBytes = png.size() - 1}).status,
            DecodeStatus::kTooLarge);
}

}  // namespace
}  // namespace glyphmint::codecs_test
