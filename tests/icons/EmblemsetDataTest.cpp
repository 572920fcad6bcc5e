/*
 * Stores elements in icns data held in a Handle, reads them back, and checks both the stored bytes
 * and the error codes. Set and Get wrap plain byte vectors in handles around SetEmblemsetData and
 * GetEmblemsetData; SampleRaw supplies input for a type and ExpectedBack says what must return
 * after the stored encoding has dropped what it cannot hold. Each test builds its own handle, so
 * the tests share no state. The failure tests compare the handles before and after a call, since a
 * refused or failed call must change neither the icns data nor the caller's output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/png/PngElementReader.h"
#include "platform/icons/png/PngElementWriter.h"
#include "platform/memory/HandleAllocationFailure.h"
#include "tests/icons/IcnsBytes.h"
#include "tests/icons/SyntheticIcons.h"

namespace glyphmint {
namespace {

using testing::Bytes;
using testing::BytesOf;
using testing::HandleOf;

// A handle of zero length, without even the 8-byte icns header: the first store has to create that
// header, and a read finds no element.
Handle EmptyIcns() { return NewHandle(0); }

OSErr Set(Handle& icns, OSType type, const Bytes& raw) {
  Handle data = HandleOf(raw);
  return SetEmblemsetData(icns, type, data);
}

// `raw` is assigned on success alone, so after an error it still holds what an earlier call put
// there.
OSErr Get(const Handle& icns, OSType type, Bytes* raw) {
  Handle out = NewHandle(3);  // any size; it is resized
  const OSErr err = GetEmblemsetData(icns, type, out);
  if (err == noErr) *raw = BytesOf(out);
  return err;
}

// Raw data for any known type: icon-like colour for ARGB types, varied bytes
// for the rest.
Bytes SampleRaw(const ElementTypeInfo& info, unsigned seed) {
  if (info.layout == RawLayout::kARGB32) return testing::IconLikeARGB(info.pixelSize);
  Bytes raw(RawElementSize(info));
  std::mt19937 random(seed);
  for (auto& b : raw) b = std::uint8_t(random());
  return raw;
}

// What reading back gives: packed RGB does not keep alpha.
Bytes ExpectedBack(const ElementTypeInfo& info, Bytes raw) {
  // The first of each pixel's four bytes is alpha, so a pixel stored as 255, 10, 20, 30 is
  // expected back as 0, 10, 20, 30.
  if (info.encoding == ElementEncoding::kPackedRGB ||
      info.encoding == ElementEncoding::kPackedRGBAfterZeroPrefix) {
    for (std::size_t i = 0; i < raw.size(); i += 4) raw[i] = 0;
  }
  return raw;
}

OSType TypeOf(const char* code) { return fourCC(code); }

TEST(EmblemsetData, EveryKnownTypeRoundTripsInItsStoredEncoding) {
  unsigned seed = 1;
  for (const ElementTypeInfo& entry : ElementTypes()) {
    SCOPED_TRACE(fourCCString(entry.type));
    const OSType type = entry.type;
    const ElementTypeInfo* info = FindElementTypeInfo(type);
    // Comparing addresses catches a type listed twice: the lookup would return the same entry for
    // both, and one of them would not match.
    ASSERT_EQ(info, &entry) << "each type is found, and only once";
    const Bytes raw = SampleRaw(*info, seed++);

    Handle icns = EmptyIcns();
    ASSERT_EQ(Set(icns, type, raw), noErr);
    const Bytes icnsData = BytesOf(icns);
    ASSERT_GE(icnsData.size(), 16u);
    EXPECT_EQ(testing::ReadBE32(icnsData, 0), fourCC("icns"));
    EXPECT_EQ(testing::ReadBE32(icnsData, 4), icnsData.size());
    EXPECT_EQ(testing::ReadBE32(icnsData, 8), type);
    // An element's length counts its own 8-byte header, so a single element spans the whole data
    // except the 8 bytes of the icns header.
    EXPECT_EQ(testing::ReadBE32(icnsData, 12), icnsData.size() - 8);
    const std::span<const std::uint8_t> stored(icnsData.data() + 16, icnsData.size() - 16);

    switch (info->encoding) {
      case ElementEncoding::kRaw:
        EXPECT_EQ(Bytes(stored.begin(), stored.end()), raw);
        break;
      case ElementEncoding::kPNG:
        EXPECT_TRUE(HasPngSignature(stored));
        break;
      case ElementEncoding::kPackedARGB:
        EXPECT_EQ(testing::ReadBE32(stored, 0), fourCC("ARGB"));
        break;
      case ElementEncoding::kPackedRGBAfterZeroPrefix:
        EXPECT_EQ(testing::ReadBE32(stored, 0), 0u);
        [[fallthrough]];
      case ElementEncoding::kPackedRGB:
        // Three quarters of the raw size is what the three colour channels take unpacked: 4096 raw
        // bytes at 32 by 32 pixels must pack into fewer than 3072.
        EXPECT_LT(stored.size(), raw.size() * 3 / 4);
        break;
    }

    Bytes back;
    ASSERT_EQ(Get(icns, type, &back), noErr);
    EXPECT_EQ(back, ExpectedBack(*info, raw));
  }
}

TEST(EmblemsetData, PackedChannelsSurviveFlatNoisyAndBoundaryImages) {
  struct Picture {
    std::string name;
    std::function<void(std::size_t, std::uint8_t*)> pixel;  // fills ARGB of pixel i
  };
  std::mt19937 random(99);
  const std::vector<Picture> pictures = {
      {"all channels equal everywhere",
       [](std::size_t, std::uint8_t* p) { p[1] = p[2] = p[3] = 77; }},
      {"every byte different from its neighbour",
       [&](std::size_t, std::uint8_t* p) {
         p[1] = std::uint8_t(random()), p[2] = std::uint8_t(random()),
         p[3] = std::uint8_t(random());
       }},
      // Red ends in a run of the value green starts with: runs must not merge.
      {"runs meeting at channel ends",
       [](std::size_t i, std::uint8_t* p) {
         // At 32 by 32 the last pixel is 1023, and 1023 % 5 = 3, so red ends in 200, the value
         // green begins with. A run carried across that border would spill one channel into the
         // next.
         p[1] = i % 5 == 0 ? 3 : 200;
         p[2] = 200;
         p[3] = std::uint8_t(i / 7);
       }},
  };
  for (const char* code : {"it32", "ih32", "il32", "is32", "ic04", "ic05"}) {
    const ElementTypeInfo* info = FindElementTypeInfo(TypeOf(code));
    const std::size_t pixels = std::size_t(info->pixelSize) * std::size_t(info->pixelSize);
    for (const auto& picture : pictures) {
      SCOPED_TRACE(std::string(code) + ": " + picture.name);
      Bytes raw(pixels * 4);
      for (std::size_t i = 0; i < pixels; ++i) {
        // Alpha cycles through 255, 254 and 253, so an encoding that keeps it is tested with
        // varying values, while packed RGB must return 0.
        raw[i * 4] = std::uint8_t(255 - i % 3);
        picture.pixel(i, &raw[i * 4]);
      }
      Handle icns = EmptyIcns();
      ASSERT_EQ(Set(icns, info->type, raw), noErr);
      Bytes back;
      ASSERT_EQ(Get(icns, info->type, &back), noErr);
      EXPECT_EQ(back, ExpectedBack(*info, raw));
    }
  }
}

TEST(EmblemsetData, FullSetKeepsOrderAndEveryElement) {
  const auto set = testing::FullTwelveElementSet();
  Handle icns = EmptyIcns();
  for (const auto& [type, raw] : set) ASSERT_EQ(Set(icns, type, raw), noErr) << fourCCString(type);
  const auto list = testing::ElementList(icns.bytes());
  ASSERT_EQ(list.size(), set.size());
  std::size_t total = 8;
  for (std::size_t i = 0; i < set.size(); ++i) {
    EXPECT_EQ(list[i].first, fourCCString(set[i].first));
    total += list[i].second;
  }
  EXPECT_EQ(total, GetHandleSize(icns));
  for (const auto& [type, raw] : set) {
    Bytes back;
    ASSERT_EQ(Get(icns, type, &back), noErr);
    EXPECT_EQ(back, ExpectedBack(*FindElementTypeInfo(type), raw)) << fourCCString(type);
  }
}

TEST(EmblemsetData, StoringAPresentTypeReplacesItInPlace) {
  Handle icns = EmptyIcns();
  const Bytes mask1(32 * 32, 0x10), mask2(32 * 32, 0x20);
  const Bytes icon1 = testing::IconLikeARGB(32);
  Bytes icon2 = icon1;
  // Index 1 of each pixel is red. Its values become 1, 5, 9 and so on, with no two neighbours
  // equal, so red has no runs to pack.
  for (std::size_t i = 1; i < icon2.size(); i += 4) icon2[i] = std::uint8_t(i);  // packs longer
  ASSERT_EQ(Set(icns, fourCC("l8mk"), mask1), noErr);
  ASSERT_EQ(Set(icns, fourCC("il32"), icon1), noErr);
  ASSERT_EQ(Set(icns, fourCC("ics#"), Bytes(64, 0xF0)), noErr);
  const Bytes before = BytesOf(icns);
  const auto listBefore = testing::ElementList(before);

  // The longer element sits in the middle, so what follows has to move; the mask replaced next
  // keeps its size and its place at the front.
  ASSERT_EQ(Set(icns, fourCC("il32"), icon2), noErr);
  ASSERT_EQ(Set(icns, fourCC("l8mk"), mask2), noErr);
  const Bytes after = BytesOf(icns);
  const auto listAfter = testing::ElementList(after);
  ASSERT_EQ(listAfter.size(), 3u);
  EXPECT_EQ(listAfter[0], (std::pair<std::string, std::uint32_t>("l8mk", 32 * 32 + 8)));
  EXPECT_EQ(listAfter[1].first, "il32");
  EXPECT_GT(listAfter[1].second, listBefore[1].second);
  EXPECT_EQ(listAfter[2], listBefore[2]);
  EXPECT_EQ(testing::ReadBE32(after, 4), after.size());
  // The untouched element is byte for byte what it was, now at its new place.
  EXPECT_TRUE(std::equal(before.end() - 72, before.end(), after.end() - 72));

  Bytes back;
  ASSERT_EQ(Get(icns, fourCC("il32"), &back), noErr);
  EXPECT_EQ(back, ExpectedBack(*FindElementTypeInfo(fourCC("il32")), icon2));
  ASSERT_EQ(Get(icns, fourCC("l8mk"), &back), noErr);
  EXPECT_EQ(back, mask2);
}

TEST(EmblemsetData, UnknownTypesAreStoredAndGivenBackAsTheyAre) {
  Handle icns = EmptyIcns();
  const Bytes odd = {1, 2, 3, 4, 5};
  // 'icn#' is not 'ICN#': case matters, so it is just another unknown type.
  for (OSType type : {fourCC("abcd"), fourCC("icn#"), fourCC("info")}) {
    ASSERT_EQ(Set(icns, type, odd), noErr);
    Bytes back;
    ASSERT_EQ(Get(icns, type, &back), noErr);
    EXPECT_EQ(back, odd);
  }
  EXPECT_EQ(Set(icns, fourCC("zero"), {}), noErr) << "an empty element is allowed";
  // 8 bytes of icns header, three elements of 8 + 5 bytes, and the empty element's bare header: 55
  // in all, with no padding after the odd lengths.
  EXPECT_EQ(GetHandleSize(icns), 8u + 3 * 13 + 8);
}

TEST(EmblemsetData, RefusedStoresLeaveTheHandleUnchanged) {
  Handle icns = EmptyIcns();
  ASSERT_EQ(Set(icns, fourCC("s8mk"), Bytes(256, 9)), noErr);
  const Bytes before = BytesOf(icns);
  // The sizes in the list below are bytes of raw data. For 'it32', 128 * 128 * 3 would be colour
  // without alpha, but raw colour takes four bytes a pixel. 'il32' is given the size of 'is32',
  // and 'l8mk' that of 's8mk'. The zero size for 's8mk' shows that a known type may not be empty,
  // unlike an unknown one.
  struct Case {
    const char* type;
    std::size_t size;
  };
  // One byte short and one byte over the raw size of each settable type, and
  // the size of a neighbouring type.
  for (const Case c :
       {Case{"ic09", 512 * 512 * 4 - 1}, Case{"ic08", 256 * 256 * 4 + 1},
        Case{"it32", 128 * 128 * 3}, Case{"il32", 16 * 16 * 4}, Case{"is32", 16 * 16 * 4 + 1},
        Case{"t8mk", 128 * 128 + 1}, Case{"l8mk", 16 * 16}, Case{"s8mk", 0}, Case{"icl8", 1023},
        Case{"ics8", 1024}, Case{"ICN#", 128}, Case{"ics#", 65}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Set(icns, TypeOf(c.type), Bytes(c.size, 1)), paramErr);
    EXPECT_EQ(BytesOf(icns), before);
  }
  EXPECT_EQ(Set(icns, fourCC("TOC "), Bytes(8, 0)), paramErr) << "the container keeps the TOC";
  Handle nullHandle;
  Handle raw = HandleOf(Bytes(256, 1));
  EXPECT_EQ(SetEmblemsetData(nullHandle, fourCC("s8mk"), raw), nilHandleErr);
  EXPECT_EQ(SetEmblemsetData(icns, fourCC("s8mk"), nullHandle), nilHandleErr);
  Handle out = NewHandle(1);
  EXPECT_EQ(GetEmblemsetData(nullHandle, fourCC("s8mk"), out), nilHandleErr);
  EXPECT_EQ(GetEmblemsetData(icns, fourCC("s8mk"), nullHandle), nilHandleErr);
  EXPECT_EQ(BytesOf(icns), before);
}

// Icns data whose layout lies is refused by both operations, which leave both
// handles as they were and read nothing outside the icns data.
TEST(EmblemsetData, MalformedIcnsDataIsRefused) {
  const Bytes good = testing::MakeIcns({{fourCC("s8mk"), Bytes(256, 7)}});
  // Overwrites four bytes, high byte first, in a copy of the good data. Offset 0 is the magic, 4
  // the total length and 12 the length of the one element.
  auto with = [&](std::size_t at, std::uint32_t value) {
    Bytes b = good;
    b[at] = std::uint8_t(value >> 24), b[at + 1] = std::uint8_t(value >> 16);
    b[at + 2] = std::uint8_t(value >> 8), b[at + 3] = std::uint8_t(value);
    return b;
  };
  Bytes trailing = good;
  trailing.insert(trailing.end(), {0, 0, 0});
  // The total grows from 272 (0x0110) to 275 (0x0113), so changing the low byte is enough to keep
  // it true. The three extra bytes are then too few for an element header, and that is the one
  // thing wrong.
  trailing[7] = std::uint8_t(trailing.size());
  Bytes truncated(good.begin(), good.end() - 1);
  struct Case {
    std::string name;
    Bytes icnsData;
    IcnsStatus reason;
  };
  // The element starts at offset 8 of 272 bytes, so a length of 256 + 9 = 265 ends at 273, one
  // byte too far. A length below 8 cannot cover the element's own header, and a length of zero
  // would leave a walk over the elements standing still.
  const std::vector<Case> cases = {
      {"too short for a header", {'i', 'c', 'n', 's', 0, 0}, IcnsStatus::kTruncated},
      {"wrong magic", with(0, fourCC("icnz")), IcnsStatus::kNotIcns},
      {"total length larger than the data", with(4, std::uint32_t(good.size() + 1)),
       IcnsStatus::kLengthMismatch},
      {"total length smaller than the data", with(4, std::uint32_t(good.size() - 1)),
       IcnsStatus::kLengthMismatch},
      {"total length far past the data", with(4, 0xFFFFFFF0u), IcnsStatus::kLengthMismatch},
      {"element length past the end", with(12, 256 + 9), IcnsStatus::kElementPastEnd},
      {"element length shorter than its header", with(12, 7), IcnsStatus::kElementTooShort},
      {"element length of zero", with(12, 0), IcnsStatus::kElementTooShort},
      {"element header cut off at the end", trailing, IcnsStatus::kElementHeaderCut},
      {"data cut off", truncated, IcnsStatus::kLengthMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Get and Set answer paramErr for all of these, so the layout check is called directly to tell
    // the reasons apart.
    EXPECT_EQ(CheckIcnsLayout(c.icnsData), c.reason);
    Handle icns = HandleOf(c.icnsData);
    Handle out = HandleOf(Bytes{42});
    EXPECT_EQ(GetEmblemsetData(icns, fourCC("s8mk"), out), paramErr);
    EXPECT_EQ(BytesOf(out), Bytes{42});
    EXPECT_EQ(Set(icns, fourCC("l8mk"), Bytes(1024, 1)), paramErr);
    EXPECT_EQ(BytesOf(icns), c.icnsData);
  }
}

// Element data that cannot be decoded, or is absent: the caller's handle
// keeps its contents.
TEST(EmblemsetData, UndecodableOrAbsentElementsAreReportedAndChangeNothing) {
  const Bytes goodPng = [] {
    const Bytes argb = testing::IconLikeARGB(128);
    Handle png = EncodePngRGBA(argb.data(), PixelOrder::kARGB, 128, 128, 128 * 4);
    return BytesOf(png);
  }();
  Bytes badCrc = goodPng;
  // The signature takes 8 bytes, the chunk's length and type 8 and its data 13, so the CRC lies at
  // offsets 29 to 32.
  badCrc[30] ^= 0x01;  // IHDR's CRC
  Bytes cutPng(goodPng.begin(), goodPng.begin() + std::ptrdiff_t(goodPng.size() / 2));
  const Bytes jpeg2000 = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0};
  // A code of 0x80 or more repeats the next byte code - 125 times: 0xFF gives 255 - 125 = 130 and
  // 0x81 gives 129 - 125 = 4. Each of the three channels is thus filled exactly, after four zero
  // bytes of prefix.
  Bytes packedIt32 = {0, 0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 126; ++r) packedIt32.insert(packedIt32.end(), {0xFF, 0x11});
    packedIt32.insert(packedIt32.end(), {0x81, 0x11});  // 126 × 130 + 4 = 16384
  }
  Bytes it32NoPrefix(packedIt32.begin() + 4, packedIt32.end());
  Bytes it32Short(packedIt32.begin(), packedIt32.end() - 2);
  // Seven runs of 130 make 910 bytes and the eighth would reach 1040.
  Bytes il32Overrun = {
      0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1,
      0xFF, 1, 0xFF, 1, 0xFF, 1, 0x85, 1};  // the eighth run goes past the 1024 bytes of red

  struct Case {
    std::string name;
    OSType type;
    Bytes stored;
    OSErr expected;
  };
  const std::vector<Case> cases = {
      {"it32 without its zero prefix", fourCC("it32"), it32NoPrefix, noIconDataAvailableErr},
      {"it32 ending early", fourCC("it32"), it32Short, noIconDataAvailableErr},
      {"il32 with a run past the channel end", fourCC("il32"), il32Overrun, noIconDataAvailableErr},
      {"PNG with a broken CRC", fourCC("ic07"), badCrc, noIconDataAvailableErr},
      {"PNG cut in half", fourCC("ic07"), cutPng, noIconDataAvailableErr},
      {"PNG of the wrong size for its type", fourCC("ic08"), goodPng, noIconDataAvailableErr},
      {"JPEG 2000", fourCC("ic09"), jpeg2000, noIconDataAvailableErr},
      {"ARGB element without its prefix", fourCC("ic04"), Bytes(600, 0x80), noIconDataAvailableErr},
      {"mask one byte short", fourCC("l8mk"), Bytes(1023, 1), noIconDataAvailableErr},
      {"1-bit element with one plane", fourCC("ICN#"), Bytes(128, 1), noIconDataAvailableErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The small 'info' element comes first, so the lookup has to step over it to reach the damaged
    // one.
    Handle icns = HandleOf(testing::MakeIcns({{fourCC("info"), {1}}, {c.type, c.stored}}));
    Handle out = HandleOf(Bytes{42});
    EXPECT_EQ(GetEmblemsetData(icns, c.type, out), c.expected);
    EXPECT_EQ(BytesOf(out), Bytes{42});
  }
  // The same it32 data with its prefix is fine.
  Handle icns = HandleOf(testing::MakeIcns({{fourCC("it32"), packedIt32}}));
  Bytes back;
  ASSERT_EQ(Get(icns, fourCC("it32"), &back), noErr);
  EXPECT_EQ(back[1], 0x11);
  // An absent type has its own error, distinct from the one for data that is present but cannot be
  // decoded; icns data of zero length counts as absent too.
  EXPECT_EQ(Get(icns, fourCC("il32"), &back), noSuchIconErr);
  Handle empty = EmptyIcns();
  EXPECT_EQ(Get(empty, fourCC("il32"), &back), noSuchIconErr);
}

TEST(EmblemsetData, UnpackedColourDataIsReadAsItIs) {
  // Some writers store 4 bytes a pixel without packing.
  Bytes argb(16 * 16 * 4);
  // The alpha bytes vary as well: byte 4, the second pixel's alpha, is 28 and must come back as
  // 28, where packed data would give 0.
  for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = std::uint8_t(i * 7);
  Handle icns = HandleOf(testing::MakeIcns({{fourCC("is32"), argb}}));
  Bytes back;
  ASSERT_EQ(Get(icns, fourCC("is32"), &back), noErr);
  EXPECT_EQ(back, argb);
}

TEST(EmblemsetData, OutOfMemoryLeavesBothHandlesAsTheyWere) {
  const Bytes icon = testing::IconLikeARGB(128);
  // Raising the number of allowed allocations moves the failure to a later step of the call each
  // time. Either outcome is accepted in a round, but a store must be complete or leave no trace.
  for (int allowed = 0; allowed < 8; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    Handle icns = EmptyIcns();
    ASSERT_EQ(Set(icns, fourCC("s8mk"), Bytes(256, 3)), noErr);
    Handle raw = HandleOf(icon);
    const Bytes before = BytesOf(icns);
    OSErr err;
    {
      // The inner block limits the failure to the one call, so the handles and copies the checks
      // need are made outside it.
      ScopedHandleAllocationFailure failure(allowed);
      err = SetEmblemsetData(icns, fourCC("it32"), raw);
    }
    if (err == noErr) {
      EXPECT_EQ(testing::ElementList(icns.bytes()).size(), 2u);
    } else {
      EXPECT_EQ(err, memFullErr);
      EXPECT_EQ(BytesOf(icns), before);
    }
    Handle out = HandleOf(Bytes{5});
    {
      ScopedHandleAllocationFailure failure(allowed);
      err = GetEmblemsetData(icns, fourCC("s8mk"), out);
    }
    if (err != noErr) {
      EXPECT_EQ(err, memFullErr);
      EXPECT_EQ(BytesOf(out), Bytes{5});
    }
  }
}

TEST(EmblemsetData, TableOfContentsStaysTrue) {
  // Icns data as modern macOS writes it: the TOC first, listing what follows.
  const Bytes mask(128 * 128, 0xFF);
  // Each entry is a type and the element's full length with its header: 128 * 128 + 8 = 16392 for
  // the mask and 11 for 'info'. The table does not list itself.
  const Bytes tocData = [&] {
    Bytes t;
    testing::AppendBE32(t, fourCC("t8mk"));
    testing::AppendBE32(t, std::uint32_t(mask.size() + 8));
    testing::AppendBE32(t, fourCC("info"));
    testing::AppendBE32(t, 8 + 3);
    return t;
  }();
  Handle icns = HandleOf(testing::MakeIcns(
      {{fourCC("TOC "), tocData}, {fourCC("t8mk"), mask}, {fourCC("info"), {1, 2, 3}}}));

  ASSERT_EQ(Set(icns, fourCC("info"), Bytes(10, 4)), noErr);  // replaced: entry updated
  // The new element goes to the end, and its entry must follow in the same order. The table grows
  // from 16 to 24 bytes, which moves every element behind it.
  ASSERT_EQ(Set(icns, fourCC("il32"), testing::IconLikeARGB(32)), noErr);  // added: entry added
  const auto list = testing::ElementList(icns.bytes());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].first, "TOC ");
  Bytes toc;
  // The table can be read like any element, although storing one is refused.
  ASSERT_EQ(Get(icns, fourCC("TOC "), &toc), noErr);
  ASSERT_EQ(toc.size(), 3u * 8);
  EXPECT_EQ(list[0].second, 8 + toc.size());
  for (std::size_t e = 0; e < 3; ++e) {
    // The table itself is list[0], so entry e describes list[e + 1].
    EXPECT_EQ(fourCCString(testing::ReadBE32(toc, e * 8)), list[e + 1].first);
    EXPECT_EQ(testing::ReadBE32(toc, e * 8 + 4), list[e + 1].second);
  }
}

}  // namespace
}  // namespace glyphmint
