// Reading the orientation from an APP1 Exif payload: both byte orders, and
// payloads that lie.

#include <gtest/gtest.h>

#include <string_view>

#include "platform/imaging/codecs/Orientation.h"
#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

// "Exif\0\0" and a TIFF header with IFD0 at 8 holding `entries` entries
// (only the first is the orientation, with `value`), in either byte order.
Bytes Exif(bool little, std::uint16_t value, std::uint16_t entries = 1, std::uint16_t type = 3,
           std::uint32_t ifdOffset = 8) {
  Bytes out;
  for (char c : std::string_view("Exif\0\0", 6)) out.push_back(std::uint8_t(c));
  auto u16 = [&](std::uint16_t v) {
    out.push_back(std::uint8_t(little ? v : v >> 8));
    out.push_back(std::uint8_t(little ? v >> 8 : v));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(std::uint16_t(little ? v : v >> 16));
    u16(std::uint16_t(little ? v >> 16 : v));
  };
  out.push_back(little ? 'I' : 'M');
  out.push_back(little ? 'I' : 'M');
  u16(42);
  u32(ifdOffset);
  u16(entries);
  // A camera-maker tag first, then the orientation.
  u16(0x010F), u16(2), u32(4), u32(0);
  u16(0x0112), u16(type), u32(1), u16(value), u16(0);
  return out;
}

TEST(ExifOrientation, ReadsBothByteOrders) {
  for (bool little : {true, false})
    for (std::uint16_t v = 1; v <= 8; ++v)
      EXPECT_EQ(codecs::ReadExifOrientation(Exif(little, v, 2)), v);
  // An entry count beyond the data: the entries that are there still count.
  EXPECT_EQ(codecs::ReadExifOrientation(Exif(false, 6, 0xFFFF)), 6);
}

TEST(ExifOrientation, FallsBackToUprightOnAnythingOdd) {
  struct Case {
    const char* why;
    Bytes payload;
  };
  Bytes cut = Exif(true, 6, 2);
  cut.resize(cut.size() - 6);  // the orientation entry cut short
  const Case cases[] = {
      {"value 9", Exif(true, 9, 2)},
      {"value 0", Exif(false, 0, 2)},
      {"wrong type", Exif(true, 6, 2, 4)},
      {"entry not counted", Exif(true, 6, 1)},
      {"IFD past the end", Exif(true, 6, 2, 3, 0xFFFFFFF0u)},
      {"IFD at the very end", Exif(true, 6, 2, 3, 34)},
      {"entry cut", cut},
      {"not Exif", Bytes{'J', 'F', 'I', 'F', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}},
      {"empty", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(codecs::ReadExifOrientation(c.payload), 1) << c.why;
}

}  // namespace
}  // namespace glyphmint::codecs_test
