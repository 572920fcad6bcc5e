// Hostile and broken inputs given to the real program: each is refused as not
// an image, promptly, and leaves no output behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

void put32be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
void put16le(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
  put16le(out, v & 0xFFFF);
  put16le(out, v >> 16);
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void pngChunk(Bytes& out, const char* type, const Bytes& data) {
  put32be(out, std::uint32_t(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32be(out, crc32(out.data() + start, out.size() - start));
}

// A well-formed PNG header that declares 100000 x 100000 RGBA pixels.
Bytes hugePng() {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32be(ihdr, 100000);
  put32be(ihdr, 100000);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  pngChunk(png, "IEND", {});
  return png;
}

// A GIF whose logical screen and only image are 65535 x 65535.
Bytes hugeGif() {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  put16le(gif, 65535);
  put16le(gif, 65535);
  gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // 2-colour table
  gif.push_back(0x2C);
  put16le(gif, 0);
  put16le(gif, 0);
  put16le(gif, 65535);
  put16le(gif, 65535);
  gif.insert(gif.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3B});
  return gif;
}

// An icon directory whose one entry lies past the end of the file.
Bytes icoPastTheEnd() {
  Bytes ico;
  put16le(ico, 0);
  put16le(ico, 1);
  put16le(ico, 1);
  ico.insert(ico.end(), {16, 16, 0, 0});
  put16le(ico, 1);
  put16le(ico, 32);
  put32le(ico, 1128);    // bytes in the entry
  put32le(ico, 100000);  // where it starts
  ico.resize(ico.size() + 64, 0);
  return ico;
}

// A BMP whose height is -2^31 (top-down, and not negatable).
Bytes bmpMinimumHeight() {
  Bytes bmp = {'B', 'M'};
  put32le(bmp, 54 + 64);
  put32le(bmp, 0);
  put32le(bmp, 54);
  put32le(bmp, 40);
  put32le(bmp, 4);
  put32le(bmp, 0x80000000u);
  put16le(bmp, 1);
  put16le(bmp, 32);
  put32le(bmp, 0);
  put32le(bmp, 64);
  for (int i = 0; i < 4; ++i) put32le(bmp, 0);
  bmp.resize(bmp.size() + 64, 0x7F);
  return bmp;
}

// A real TIFF from Pillow, cut in half.
Bytes truncatedTiff(const fs::path& folder) {
  const fs::path full = folder / "full.tif";
  auto made = testing::runPython(
      "import sys\nfrom PIL import Image\n"
      "Image.linear_gradient('L').convert('RGB').resize((300, 200)).save(sys.argv[1], 'TIFF')\n",
      {full.string()});
  EXPECT_EQ(made.status, 0) << made.err;
  Bytes bytes = testing::readFile(full);
  fs::remove(full);
  bytes.resize(bytes.size() / 2);
  return bytes;
}

TEST(HostileInput, RefusedWithStatus65AndNoOutput) {
  ASSERT_TRUE(testing::havePillow());
  testing::TempDir dir;
  const std::pair<const char*, Bytes> inputs[] = {
      {"huge.png", hugePng()},
      {"huge-screen.gif", hugeGif()},
      {"cut.tif", truncatedTiff(dir.path())},
      {"past-the-end.ico", icoPastTheEnd()},
      {"minimum-height.bmp", bmpMinimumHeight()},
      {"empty.png", {}},
  };
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    testing::writeFile(dir / name, bytes);
    auto r = testing::runCommand({GLYPHMINT_TOOL, name, "out"}, dir.path());
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "Loading image...\n");
    EXPECT_EQ(r.err, std::string("glyphmint: Image '") + name + "' is not in a supported format\n");
    EXPECT_FALSE(fs::exists(dir / "out.icns"));
    EXPECT_FALSE(fs::exists(dir / "._out.icns"));
  }
}

}  // namespace
}  // namespace glyphmint::cli_test
