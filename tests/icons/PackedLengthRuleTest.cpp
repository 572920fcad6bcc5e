// Readers that guess from the length whether colour data is packed: Pillow
// takes data (after it32's four zero bytes) of exactly 3 × pixels bytes for
// unpacked RGB, libicns takes element data of 4 × pixels bytes or more for
// unpacked ARGB and skips four leading zero bytes in any 32-bit element.
// Images made so that their packed channels would hit those lengths must still
// be stored in a form both read correctly.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/RunLengthPacking.h"
#include "platform/icons/png/PngElementReader.h"
#include "tests/icons/IcnsBytes.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t NaturalPackedLength(const Bytes& argb) {
  Bytes out(3 * PackedChannelBound(argb.size() / 4));
  std::size_t length = 0;
  EXPECT_TRUE(PackPixelChannels(argb.data(), argb.size() / 4, 1, 3, out.data(), &length));
  return length;
}

// Fills one channel with blocks of a repeat of three and a literal run of 1 to
// 12 bytes: each block packs to exactly as many bytes as it covers, so the
// channel packs to one byte a pixel. With `zeroLead` the channel starts with
// two zero bytes (a literal that packs to 01 00 00, one byte more than it
// covers), made up for by a first repeat of four (one byte less).
void FillOneBytePerPixel(Bytes& argb, int channel, std::mt19937& random, bool zeroLead) {
  const std::size_t pixels = argb.size() / 4;
  std::uint8_t previous = 0;
  auto put = [&](std::size_t i, std::uint8_t v) {
    argb[i * 4 + std::size_t(channel)] = previous = v;
  };
  auto next = [&] { return std::uint8_t(previous + 1 + random() % 250); };  // never `previous`
  std::size_t i = 0;
  if (zeroLead) put(i++, 0), put(i++, 0);
  bool first = true;
  while (i < pixels) {
    const std::size_t repeat = zeroLead && first ? 4 : 3;
    first = false;
    const std::size_t room = pixels - i - repeat;  // the caller leaves room for one block
    std::size_t literal = std::min<std::size_t>(1 + random() % 12, room);
    if (room - literal < 4) literal = room;  // too little left for another block
    const std::uint8_t value = next();
    for (std::size_t k = 0; k < repeat; ++k) put(i++, value);
    for (std::size_t k = 0; k < literal; ++k) put(i++, next());
  }
}

// An image of `side` × `side` pixels whose red, green and blue channels would
// pack to exactly 3 × pixels bytes.
Bytes ImagePackingToThreeBytesAPixel(int side, bool zeroLead, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes argb(std::size_t(side) * std::size_t(side) * 4, 0xFF);
  for (int c = 1; c <= 3; ++c) FillOneBytePerPixel(argb, c, random, zeroLead && c == 1);
  return argb;
}

struct StoredElement {
  Bytes icnsData;
  std::span<const std::uint8_t> data;
};

struct Case {
  const char* type;
  const char* mask;
  int side;
  bool zeroLead;
};

const Case kCases[] = {{"it32", "t8mk", 128, false}, {"il32", "l8mk", 32, false},
                       {"il32", "l8mk", 32, true},   {"is32", "s8mk", 16, false},
                       {"is32", "s8mk", 16, true},   {"ih32", "h8mk", 48, false}};

OSType TypeOf(const char* code) { return fourCC(code); }

TEST(PackedLengthRule, ThreeBytesAPixelIsNeverWritten) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + (c.zeroLead ? " starting 01 00 00" : ""));
    const std::size_t pixels = std::size_t(c.side) * std::size_t(c.side);
    const Bytes argb = ImagePackingToThreeBytesAPixel(c.side, c.zeroLead);
    ASSERT_FALSE(argb.empty()) << "no adversarial image found";
    ASSERT_EQ(NaturalPackedLength(argb), 3 * pixels);

    Handle icns = NewHandle(0);
    Handle raw = NewHandleWithBytes(argb);
    ASSERT_EQ(SetEmblemsetData(icns, TypeOf(c.type), raw), noErr);
    IconElement element;
    ASSERT_TRUE(FindIconElement(icns.bytes(), TypeOf(c.type), &element));
    const bool prefixed = std::string(c.type) == "it32";
    const std::size_t packed = element.data.size() - (prefixed ? 4 : 0);
    EXPECT_NE(packed, 3 * pixels);
    EXPECT_LE(packed, 3 * pixels + 2);
    EXPECT_LT(element.data.size(), 4 * pixels);
    if (!prefixed) {
      EXPECT_NE(testing::ReadBE32(element.data, 0), 0u) << "starts with four zeros";
    }

    Handle back = NewHandle(0);
    ASSERT_EQ(GetEmblemsetData(icns, TypeOf(c.type), back), noErr);
    for (std::size_t i = 0; i < pixels; ++i) {
      ASSERT_EQ(back.data()[i * 4 + 1], argb[i * 4 + 1]);
      ASSERT_EQ(back.data()[i * 4 + 2], argb[i * 4 + 2]);
      ASSERT_EQ(back.data()[i * 4 + 3], argb[i * 4 + 3]);
    }
  }
}

TEST(PackedLengthRule, NoiseStaysBelowFourBytesAPixel) {
  // Every byte different from its neighbours: the longest packing there is.
  for (const Case& c : kCases) {
    if (c.zeroLead) continue;
    SCOPED_TRACE(c.type);
    const std::size_t pixels = std::size_t(c.side) * std::size_t(c.side);
    Bytes argb(pixels * 4);
    std::mt19937 random(11);
    for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = std::uint8_t(i % 2 ? random() : i);
    Handle icns = NewHandle(0);
    Handle raw = NewHandleWithBytes(argb);
    ASSERT_EQ(SetEmblemsetData(icns, TypeOf(c.type), raw), noErr);
    IconElement element;
    ASSERT_TRUE(FindIconElement(icns.bytes(), TypeOf(c.type), &element));
    EXPECT_GT(element.data.size(), 3 * pixels);
    EXPECT_LT(element.data.size(), 4 * pixels);
  }
}

// The same images in one file, read by Pillow and libicns.
TEST(PackedLengthRule, OtherReadersDecodeTheAdversarialImages) {
  const bool pillow = testing::havePillow();
  const bool libicns = testing::runCommand({"icns2png", "-h"}).status >= 0;
  if (!pillow && !libicns) GTEST_SKIP() << "neither Pillow nor icns2png is installed";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + (c.zeroLead ? " starting 01 00 00" : ""));
    const Bytes argb = ImagePackingToThreeBytesAPixel(c.side, c.zeroLead);
    ASSERT_FALSE(argb.empty());
    Bytes mask(argb.size() / 4);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = std::uint8_t(i * 3);
    Handle icns = NewHandle(0);
    Handle raw = NewHandleWithBytes(argb);
    Handle maskRaw = NewHandleWithBytes(mask);
    ASSERT_EQ(SetEmblemsetData(icns, TypeOf(c.type), raw), noErr);
    ASSERT_EQ(SetEmblemsetData(icns, TypeOf(c.mask), maskRaw), noErr);
    testing::TempDir dir;
    testing::writeFile(dir / "a.icns", testing::BytesOf(icns));
    Bytes expected;
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      expected.insert(expected.end(), {argb[i + 1], argb[i + 2], argb[i + 3], mask[i / 4]});
    }
    if (pillow) {
      const auto result = testing::runPython(
          "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
          "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\n",
          {(dir / "a.icns").string(), (dir / "pillow").string()});
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(testing::readFile(dir / "pillow") == expected) << "Pillow reads other pixels";
    }
    if (libicns) {
      const auto run = testing::runCommand({"icns2png", "-x", "a.icns"}, dir.path());
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      const std::string side = std::to_string(c.side);
      DecodedPng png;
      ASSERT_TRUE(
          DecodePngRGBA(testing::readFile(dir / ("a_" + side + "x" + side + "x32.png")), {}, &png));
      EXPECT_TRUE(testing::BytesOf(png.rgba) == expected) << "libicns reads other pixels";
    }
  }
}

}  // namespace
}  // namespace glyphmint
