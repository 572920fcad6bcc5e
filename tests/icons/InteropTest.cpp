// Our icns files read by two independent readers: Pillow and libicns
// (icns2png). Every element must be found, with the right size, and its
// pixels must be what was stored.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IndexedColourTables.h"
#include "platform/icons/png/PngElementReader.h"
#include "tests/icons/IcnsBytes.h"
#include "tests/icons/SyntheticIcons.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using testing::Bytes;
using ElementSet = std::vector<std::pair<OSType, Bytes>>;

// Built on first use and then shared unchanged by the tests. It lives until the program ends, so
// references and pointers from RawOf into it stay valid.
const ElementSet& TwelveElements() {
  static const ElementSet set = testing::FullTwelveElementSet();
  return set;
}

// Returns a reference so that callers can pass its address on as a mask; the set must therefore
// outlive the result. A type that is not in the set gives a static empty vector.
const Bytes& RawOf(const ElementSet& set, const char* type) {
  for (const auto& [t, raw] : set) {
    if (fourCCString(t) == type) return raw;
  }
  static const Bytes none;
  return none;
}

// Stores the elements in the set's order, the order in which the listing test expects them back.
Bytes WriteSet(const ElementSet& set) {
  Handle icns = NewHandle(0);
  for (const auto& [type, raw] : set) {
    Handle data = NewHandleWithBytes(raw);
    EXPECT_EQ(SetEmblemsetData(icns, type, data), noErr) << fourCCString(type);
  }
  return testing::BytesOf(icns);
}

// RGBA as a reader should see a colour element: its colour, and alpha from
// its own data (PNG) or from its mask element.
Bytes ExpectedRgba(const Bytes& argb, const Bytes* mask) {
  // A null mask means that alpha comes from the ARGB itself; otherwise the mask needs one byte a
  // pixel. Pixel 2 takes its colour from bytes 9 to 11 and its alpha from mask[2] or byte 8.
  Bytes rgba;
  for (std::size_t i = 0; i < argb.size() / 4; ++i) {
    rgba.insert(rgba.end(), {argb[i * 4 + 1], argb[i * 4 + 2], argb[i * 4 + 3],
                             mask ? (*mask)[i] : argb[i * 4]});
  }
  return rgba;
}

// Indexed colour through the palette with the 1-bit element's mask plane; a
// 1-bit icon in black and white with the same mask.
Bytes ExpectedIndexedRgba(const Bytes& indexes, const Bytes& oneBit) {
  Bytes rgba;
  // Half the data is the icon and half the mask: 128 bytes each for ICN#, 32 each for ics#. Pixel
  // 10 of ics# has its mask in byte 32 + 1, bit 0x80 >> 2 = 0x20.
  const std::size_t plane = oneBit.size() / 2;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const PaletteColour c = SystemPalette8()[indexes[i]];
    const bool opaque = oneBit[plane + i / 8] & (0x80 >> (i % 8));
    rgba.insert(rgba.end(), {c.red, c.green, c.blue, std::uint8_t(opaque ? 255 : 0)});
  }
  return rgba;
}

Bytes ExpectedOneBitRgba(const Bytes& oneBit) {
  Bytes rgba;
  const std::size_t plane = oneBit.size() / 2;
  // Each plane byte covers eight pixels, so 32 bytes give the 256 pixels of a 16 × 16 icon. The
  // first plane picks black for a set bit or white, the second picks alpha.
  for (std::size_t i = 0; i < plane * 8; ++i) {
    const std::uint8_t v = (oneBit[i / 8] & (0x80 >> (i % 8))) ? 0 : 255;
    const bool opaque = oneBit[plane + i / 8] & (0x80 >> (i % 8));
    rgba.insert(rgba.end(), {v, v, v, std::uint8_t(opaque ? 255 : 0)});
  }
  return rgba;
}

TEST(Interop, PillowFindsAndDecodesEverySize) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  testing::TempDir dir;
  testing::writeFile(dir / "set.icns", WriteSet(TwelveElements()));
  // The width alone names each output file, which works because the five sizes all differ in
  // width. The pixels are written without conversion, so the script insists on RGBA mode and fails
  // otherwise.
  const auto result = testing::runPython(
      "import sys, os\nfrom PIL import Image\n"
      "sizes = Image.open(sys.argv[1]).info['sizes']\n"
      "print(' '.join('%dx%d@%d' % s for s in sizes))\n"
      "for s in sizes:\n"
      "  im = Image.open(sys.argv[1]); im.size = s; im.load()\n"
      "  assert im.mode == 'RGBA', im.mode\n"
      "  open(os.path.join(sys.argv[2], '%d' % s[0]), 'wb').write(im.tobytes())\n",
      {(dir / "set.icns").string(), dir.path().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // Twelve elements come down to five sizes, since masks and the icons of lower depth share a size
  // with a 32-bit icon.
  EXPECT_EQ(result.out, "512x512@1 256x256@1 128x128@1 32x32@1 16x16@1\n");

  const ElementSet& set = TwelveElements();
  // At 32 and 16 pixels the set also holds 8-bit and 1-bit icons, but Pillow is expected to return
  // the 32-bit colour with its 8-bit mask.
  const std::map<std::string, Bytes> expected = {
      {"512", ExpectedRgba(RawOf(set, "ic09"), nullptr)},
      {"256", ExpectedRgba(RawOf(set, "ic08"), nullptr)},
      {"128", ExpectedRgba(RawOf(set, "it32"), &RawOf(set, "t8mk"))},
      {"32", ExpectedRgba(RawOf(set, "il32"), &RawOf(set, "l8mk"))},
      {"16", ExpectedRgba(RawOf(set, "is32"), &RawOf(set, "s8mk"))},
  };
  for (const auto& [size, pixels] : expected) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(testing::readFile(dir / size) == pixels) << "pixels differ";
  }
}

TEST(Interop, Icns2pngListsEveryElementWithItsSize) {
  if (testing::runCommand({"icns2png", "-h"}).status < 0) GTEST_SKIP() << "icns2png is missing";
  testing::TempDir dir;
  testing::writeFile(dir / "set.icns", WriteSet(TwelveElements()));
  const auto run = testing::runCommand({"icns2png", "-l", "set.icns"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Lines like:  'it32' 128x128 32-bit icon (65536 bytes compressed to 20051)
  // become "it32 128x128 32 icon".
  std::vector<std::string> listed;
  std::istringstream lines(run.out);
  for (std::string text; std::getline(lines, text);) {
    const std::size_t quote = text.find('\'');
    // With the opening quote at q, the type is q + 1 to q + 4, the closing quote q + 5 and the
    // size starts at q + 7. The length test comes before the indexing and keeps substr within the
    // text; other lines are passed over.
    if (quote == std::string::npos || text.size() < quote + 7 || text[quote + 5] != '\'') continue;
    std::istringstream fields(text.substr(quote + 7));
    std::string size, depth, kind;
    fields >> size >> depth >> kind;
    const std::size_t bit = depth.find("-bit");
    if (bit == std::string::npos) continue;
    // Only the number before "-bit" is kept, so "32-bit" is listed as "32".
    listed.push_back(text.substr(quote + 1, 4) + " " + size + " " + depth.substr(0, bit) + " " +
                     kind);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "ic09 512x512 32 icon", "ic08 256x256 32 icon", "it32 128x128 32 icon",
                        "t8mk 128x128 8 mask", "il32 32x32 32 icon", "l8mk 32x32 8 mask",
                        "icl8 32x32 8 icon", "ICN# 32x32 1 icon", "is32 16x16 32 icon",
                        "s8mk 16x16 8 mask", "ics8 16x16 8 icon", "ics# 16x16 1 icon"}))
      << run.out;
  // The tool's own total also catches an element whose line the parsing above passed over.
  EXPECT_NE(run.out.find("12 elements total"), std::string::npos) << run.out;
}

TEST(Interop, Icns2pngExtractsEveryImageWithTheRightPixels) {
  if (testing::runCommand({"icns2png", "-h"}).status < 0) GTEST_SKIP() << "icns2png is missing";
  testing::TempDir dir;
  testing::writeFile(dir / "set.icns", WriteSet(TwelveElements()));
  // One run for each depth in the set, all writing to the same directory; the depth in the file
  // names keeps the results apart.
  for (const char* depth : {"32", "8", "1"}) {
    const auto run = testing::runCommand({"icns2png", "-x", "-d", depth, "set.icns"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  const ElementSet& set = TwelveElements();
  // Nine images for twelve elements: the three 8-bit masks appear only as alpha in the 32-bit
  // icons. The 8-bit and 1-bit icons take theirs from the second plane of ICN# or ics#.
  const std::map<std::string, Bytes> expected = {
      {"512x512x32", ExpectedRgba(RawOf(set, "ic09"), nullptr)},
      {"256x256x32", ExpectedRgba(RawOf(set, "ic08"), nullptr)},
      {"128x128x32", ExpectedRgba(RawOf(set, "it32"), &RawOf(set, "t8mk"))},
      {"32x32x32", ExpectedRgba(RawOf(set, "il32"), &RawOf(set, "l8mk"))},
      {"16x16x32", ExpectedRgba(RawOf(set, "is32"), &RawOf(set, "s8mk"))},
      {"32x32x8", ExpectedIndexedRgba(RawOf(set, "icl8"), RawOf(set, "ICN#"))},
      {"16x16x8", ExpectedIndexedRgba(RawOf(set, "ics8"), RawOf(set, "ics#"))},
      {"32x32x1", ExpectedOneBitRgba(RawOf(set, "ICN#"))},
      {"16x16x1", ExpectedOneBitRgba(RawOf(set, "ics#"))},
  };
  for (const auto& [name, pixels] : expected) {
    SCOPED_TRACE(name);
    const auto file = dir / ("set_" + name + ".png");
    // A run can succeed without writing a given image, so the file is checked before it is read.
    ASSERT_TRUE(std::filesystem::exists(file));
    DecodedPng png;
    ASSERT_TRUE(DecodePngRGBA(testing::readFile(file), {}, &png));
    EXPECT_TRUE(testing::BytesOf(png.rgba) == pixels) << "pixels differ";
  }
}

}  // namespace
}  // namespace glyphmint
