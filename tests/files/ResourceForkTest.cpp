/*
 * Reads resource forks into ResourceForkContents, writes them back and checks both directions, on
 * real sample forks and on forks built by makeFork. The main rule is that a fork read and written
 * again is the same byte for byte, even after resources were added and removed in between. The
 * rest covers refusals: forks with one field broken, forks over a size limit, and contents whose
 * sizes or offsets the format cannot store. A refused fork must leave the caller's contents alone.
 */
#include <gtest/gtest.h>

#include "platform/files/ResourceFork.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

// A failed parse is recorded but does not stop the caller, which then goes on with whatever
// `contents` holds.
ResourceForkContents parse(const Bytes& fork) {
  ResourceForkContents contents;
  EXPECT_EQ(ParseResourceFork(fork, &contents), ResourceForkStatus::kOk);
  return contents;
}

Bytes serialize(const ResourceForkContents& contents) {
  Bytes fork;
  EXPECT_EQ(SerializeResourceFork(contents, &fork), noErr);
  return fork;
}

// Every resource of `a` is in `b` in the same place with the same ID, name,
// attributes and bytes, and there are no others.
void expectSameResources(const ResourceForkContents& a, const ResourceForkContents& b) {
  // Types without resources are left out on both sides because the writer drops them; comparing
  // them would report a difference after every round trip of such contents.
  std::vector<const ResourceTypeEntry*> ta, tb;
  for (const auto& g : a.types)
    if (!g.resources.empty()) ta.push_back(&g);
  for (const auto& g : b.types)
    if (!g.resources.empty()) tb.push_back(&g);
  // The size checks are assertions since the loops index both sides with one counter. A failed one
  // ends this helper only, and the calling test runs on.
  ASSERT_EQ(ta.size(), tb.size());
  for (std::size_t t = 0; t < ta.size(); ++t) {
    ASSERT_EQ(ta[t]->type, tb[t]->type);
    ASSERT_EQ(ta[t]->resources.size(), tb[t]->resources.size());
    for (std::size_t r = 0; r < ta[t]->resources.size(); ++r) {
      const ResourceEntry& x = *ta[t]->resources[r];
      const ResourceEntry& y = *tb[t]->resources[r];
      SCOPED_TRACE(fourCCString(ta[t]->type) + " " + std::to_string(x.id));
      EXPECT_EQ(x.id, y.id);
      EXPECT_EQ(x.name, y.name);
      EXPECT_EQ(x.attributes, y.attributes);
      EXPECT_TRUE(std::ranges::equal(x.data.bytes(), y.data.bytes()));
    }
  }
}

TEST(ResourceFork, EmptyForkIsThe286ByteForm) {
  const Bytes fork = EmptyResourceFork();
  // 256 bytes come before the map and the map takes 30. The data area is empty, so data and map
  // both start at 256.
  ASSERT_EQ(fork.size(), 286u);
  EXPECT_EQ(be32(fork, 0), 256u);
  EXPECT_EQ(be32(fork, 4), 256u);
  EXPECT_EQ(be32(fork, 8), 0u);
  EXPECT_EQ(be32(fork, 12), 30u);
  // The map: a copy of the header, type list at 28, names at 30, no types.
  EXPECT_TRUE(std::equal(fork.begin(), fork.begin() + 16, fork.begin() + 256));
  EXPECT_EQ(be16(fork, 256 + 24), 28);
  EXPECT_EQ(be16(fork, 256 + 26), 30);
  // The count of types is stored less one, so no types at all reads as 0xFFFF.
  EXPECT_EQ(be16(fork, 256 + 28), 0xFFFF);
  EXPECT_EQ(parse(fork).resourceCount(), 0u);
}

TEST(ResourceFork, RealForksReadAndComeBackWithEveryResource) {
  struct Case {
    const char* file;
    std::size_t resources;
    std::size_t named;
  } cases[] = {
      {"samples/rsrc/TMPLs.rsrc", 39, 39},
      {"samples/rsrc/testfile.rsrc", 4, 2},
      {"samples/rsrc/unicode.textClipping.rsrc", 4, 0},
      {"samples/cp2/._gshk.docs", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes original = readFile(testDataPath(c.file));
    // Some samples are bare forks and one is an AppleDouble sidecar, told apart by the first four
    // bytes. In the sidecar the fork runs from 0xEE2 to the end of the file, so dropping what
    // comes before leaves just the fork.
    if (be32(original, 0) == kAppleDoubleMagic)
      original.erase(original.begin(), original.begin() + 0xEE2);
    const ResourceForkContents contents = parse(original);
    EXPECT_EQ(contents.resourceCount(), c.resources);
    std::size_t named = 0;
    for (const auto& g : contents.types) {
      for (const auto& r : g.resources) named += r->name.has_value();
    }
    EXPECT_EQ(named, c.named);

    const Bytes written = serialize(contents);
    const ResourceForkContents back = parse(written);
    expectSameResources(contents, back);
    EXPECT_EQ(back.fileAttributes, contents.fileAttributes);
    // The order of data and names and the writers' leftovers (the reserved
    // area, handles in the map) are kept: the fork comes back as it was.
    EXPECT_EQ(written, original);
  }
}

TEST(ResourceFork, AResourceAddedAndTakenOutAgainLeavesTheForkAsItWas) {
  // A Mac-made fork whose data does not stand in the map's order.
  const Bytes sidecar = readFile(testDataPath("samples/cp2/._gshk.docs"));
  const Bytes original(sidecar.begin() + 0xEE2, sidecar.end());
  ResourceForkContents contents = parse(original);
  auto added = std::make_unique<ResourceEntry>();
  added->id = -16455;
  added->name = "new";
  added->data = NewHandleWithBytes(patternBytes(20, 3));
  // The new type goes last in the list, and the second resource below goes last in its type, so
  // that two pop_back calls can take out exactly these after the round trip.
  contents.types.push_back(ResourceTypeEntry{fourCC("icns"), {}});
  contents.types.back().resources.push_back(std::move(added));
  // So does a resource added to a type that is there.
  auto second = std::make_unique<ResourceEntry>();
  second->id = 2000;
  second->data = NewHandleWithBytes(patternBytes(5, 4));
  contents.types[0].resources.push_back(std::move(second));

  // Read back as the next session would, and the two taken out again.
  ResourceForkContents grown = parse(serialize(contents));
  // Also shows that the order of types and resources survived, which the pop_back calls rely on to
  // remove the right ones.
  expectSameResources(contents, grown);
  grown.types.pop_back();
  grown.types[0].resources.pop_back();
  EXPECT_EQ(serialize(grown), original);
}

TEST(ResourceFork, KnownResourcesOfTheClassicTestFile) {
  ResourceForkContents contents = parse(readFile(testDataPath("samples/rsrc/testfile.rsrc")));
  // Masked because only this bit is of interest; others may be set in the file.
  EXPECT_EQ(contents.fileAttributes & mapReadOnly, mapReadOnly);
  ResourceEntry* plain = contents.find(fourCC("STR "), 128);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->name);
  // The first byte of a 'STR ' resource is the length of the string, so the text starts at the
  // second.
  EXPECT_EQ(std::string(plain->data.bytes().begin() + 1, plain->data.bytes().end()),
            "The String, without name or attributes");
  ResourceEntry* both = contents.find(fourCC("STR "), 131);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->name, "The Name with Attributes");
  EXPECT_NE(both->attributes, 0);
  // Type and ID must both match: 132 is not among the 'STR ' resources, and 128 exists there but
  // not under 'STR#'.
  EXPECT_FALSE(contents.find(fourCC("STR "), 132));
  EXPECT_FALSE(contents.find(fourCC("STR#"), 128));
}

TEST(ResourceFork, BlankForksAreTheEmptyOnesOnly) {
  const Bytes sidecar = readFile(testDataPath("samples/cp2/._Release.Notes"));
  const Bytes placeholder(sidecar.begin() + 0xEE2, sidecar.end());
  ASSERT_EQ(placeholder.size(), 286u);
  EXPECT_TRUE(IsBlankResourceFork(placeholder));
  // The blank fork made by the code must equal the one in the sample sidecar byte for byte. With
  // the plain empty form and no bytes at all, that makes three inputs that count as blank.
  EXPECT_EQ(TaggedEmptyResourceFork(), placeholder);
  EXPECT_TRUE(IsBlankResourceFork(EmptyResourceFork()));
  EXPECT_TRUE(IsBlankResourceFork({}));
  EXPECT_FALSE(IsBlankResourceFork(readFile(testDataPath("samples/rsrc/testfile.rsrc"))));
  EXPECT_FALSE(IsBlankResourceFork(makeFork({{"icns", -16455, patternBytes(8, 1)}})));
  // The right length is not enough; the contents must match too.
  Bytes junk(286, 0xAB);
  EXPECT_FALSE(IsBlankResourceFork(junk));
}

// A valid fork with two types, names and data, for breaking.
Bytes sampleFork() {
  return makeFork({{"TEXT", 128, patternBytes(40, 1), "first"},
                   {"TEXT", 129, patternBytes(10, 2)},
                   {"icns", -16455, patternBytes(300, 3), "icon"}});
}

TEST(ResourceFork, RefusesMapsThatPointOutsideTheirArea) {
  const Bytes good = sampleFork();
  ASSERT_EQ(parse(good).resourceCount(), 3u);
  // The header holds the map's offset at 4 and its length at 12. The type list starts with a
  // two-byte count, then has eight bytes per type: the type, its count of resources and, six bytes
  // in, the offset of its reference list from the start of the type list.
  const std::size_t mapOffset = be32(good, 4);
  const std::size_t mapLength = be32(good, 12);
  const std::size_t typeList = mapOffset + 28;
  const std::size_t firstRefList = typeList + be16(good, typeList + 2 + 6);
  // The setters change one field in a fresh copy of the good fork, so each case has a single fault
  // and the status can be tied to it.
  auto set32 = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    StoreBE32(b.data() + at, v);
    return b;
  };
  auto set16 = [&](std::size_t at, std::uint16_t v) {
    Bytes b = good;
    StoreBE16(b.data() + at, v);
    return b;
  };
  auto set24 = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    StoreBE24(b.data() + at, v);
    return b;
  };
  using Status = ResourceForkStatus;
  // Counts are stored less one: 500 claims 501 types, or 4008 bytes of entries. The data length
  // 0xFFFFFFF0 added to the offset 256 would wrap to 240 in 32 bits and seem to fit, so the sum
  // needs more room. In a reference, the name offset is at 2 and the three-byte data offset at 5;
  // the number at 256 is the length in front of the first resource's data.
  struct Case {
    const char* label;
    Bytes fork;
    Status reason;
  } cases[] = {
      {"shorter than a header", Bytes(good.begin(), good.begin() + 12), Status::kTruncated},
      {"cut short inside the map", Bytes(good.begin(), good.end() - 1), Status::kAreaPastEnd},
      {"map past the end", set32(4, std::uint32_t(good.size())), Status::kAreaPastEnd},
      {"map length past the end", set32(12, std::uint32_t(mapLength + 1)), Status::kAreaPastEnd},
      {"data length past the end", set32(8, 0xFFFFFFF0), Status::kAreaPastEnd},
      {"map inside the data", set32(4, 256), Status::kAreasOverlap},
      {"map inside the header", set32(4, 4), Status::kAreaInHeader},
      {"map too short for its header", set32(12, 20), Status::kMapTooShort},
      {"type list past the map", set16(mapOffset + 24, std::uint16_t(mapLength)),
       Status::kListPastMap},
      {"name list past the map", set16(mapOffset + 26, std::uint16_t(mapLength + 1)),
       Status::kListPastMap},
      {"more types than the map holds", set16(typeList, 500), Status::kTypesPastMap},
      {"more references than the map holds", set16(typeList + 2 + 4, 0x7FFF),
       Status::kReferencesPastMap},
      {"reference list past the map", set16(typeList + 2 + 6, 0xFFF0), Status::kReferencesPastMap},
      {"data offset past the data", set24(firstRefList + 5, 0xFFFFF0), Status::kDataPastData},
      {"resource length past the data", set32(256, 0x10000), Status::kDataPastData},
      {"name offset past the map", set16(firstRefList + 2, 0x7FF0), Status::kNamePastMap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ResourceForkContents contents;
    // A marker that a parse filling in the caller's contents before it has checked everything
    // would overwrite.
    contents.fileAttributes = 0x1234;
    const Status status = ParseResourceFork(c.fork, &contents);
    EXPECT_EQ(status, c.reason);
    EXPECT_EQ(ToOSErr(status), mapReadErr) << "every fault of the fork is a map error to callers";
    EXPECT_EQ(contents.fileAttributes, 0x1234) << "a refused fork must not be taken in";
  }
}

TEST(ResourceFork, RefusesListsThatShareBytesToClaimMore) {
  // Both types point at the same reference list and so at the same data: a
  // sound map never does that, and a hostile one would multiply the reading.
  Bytes fork = makeFork({{"AAAA", 1, patternBytes(100, 1)}, {"BBBB", 1, patternBytes(4, 2)}});
  const std::size_t typeList = be32(fork, 4) + 28;
  // Past the count (2) and the first type's entry (8), the field at 6 is the second type's list
  // offset. It gets the first type's value, so each single offset is still within the map and only
  // the sharing is wrong.
  StoreBE16(fork.data() + typeList + 2 + 8 + 6, be16(fork, typeList + 2 + 6));
  ResourceForkContents contents;
  EXPECT_EQ(ParseResourceFork(fork, &contents), ResourceForkStatus::kDataShared);
}

TEST(ResourceFork, TheAppleIIgsForkIsNotAMacFork) {
  const Bytes sidecar = readFile(testDataPath("samples/cp2/._GSHK"));
  const Bytes fork(sidecar.begin() + 0xEE2, sidecar.end());
  ResourceForkContents contents;
  // Its offsets, read big-endian, point far past the end.
  EXPECT_EQ(ParseResourceFork(fork, &contents), ResourceForkStatus::kAreaPastEnd);
  // A fork that cannot be read is not blank: it holds something, even if not in this format.
  EXPECT_FALSE(IsBlankResourceFork(fork));
}

TEST(ResourceFork, WritingRefusesWhatTheFormatCannotHold) {
  ResourceForkContents contents;
  contents.types.push_back(ResourceTypeEntry{fourCC("big "), {}});
  auto entry = std::make_unique<ResourceEntry>();
  entry->data = NewHandle(100);
  contents.types[0].resources.push_back(std::move(entry));
  ResourceForkLimits small;
  // 256 bytes before the data, a four-byte length and 100 bytes of data come to 360, over the
  // limit even without the map.
  small.maxForkBytes = 300;
  Bytes fork;
  EXPECT_EQ(SerializeResourceFork(contents, &fork, small), ioErr);
  EXPECT_FALSE(ResourceForkFits(contents, small));
  // The same contents fit under the default limits, so the refusals above came from the small
  // limit alone.
  EXPECT_TRUE(ResourceForkFits(contents));

  // A name's length is stored in one byte, so 255 is the longest that can be written.
  contents.types[0].resources[0]->name = std::string(256, 'n');
  EXPECT_EQ(SerializeResourceFork(contents, &fork), ioErr);

  // A type without resources is dropped rather than written with a bad count.
  ResourceForkContents empty;
  empty.types.push_back(ResourceTypeEntry{fourCC("none"), {}});
  EXPECT_EQ(serialize(empty), EmptyResourceFork());
}

TEST(ResourceFork, NameOffsetsAreCheckedInTheOrderNamesAreWritten) {
  // 256 names of 255 bytes and one short one: 65538 bytes of names. Written
  // with the short name first, the last name starts at 65282 and fits the
  // 16-bit offset; written with it last, as it was read, it would start at
  // 65536, which the offset cannot hold.
  const auto contentsWithShortNameAt = [](std::optional<std::uint16_t> shortNameOffsetRead) {
    // Each name takes a length byte too, so a long one fills 256 bytes and the short one 2. The
    // last of the long names then starts at 2 + 255 × 256 = 65282.
    ResourceForkContents contents;
    contents.types.push_back(ResourceTypeEntry{fourCC("STR "), {}});
    auto add = [&](ResID id, std::string name, std::optional<std::uint16_t> offsetRead) {
      auto entry = std::make_unique<ResourceEntry>();
      entry->id = id;
      entry->name = std::move(name);
      entry->nameOffsetRead = offsetRead;
      entry->data = NewHandle(0);
      contents.types[0].resources.push_back(std::move(entry));
    };
    add(0, "s", shortNameOffsetRead);
    // The offsets given to the long names, 0 to 255, are not real positions; they only set the
    // writing order. Without them the names are written in map order, the short one first.
    for (int i = 1; i <= 256; ++i) {
      add(ResID(i), std::string(255, char('a' + i % 26)),
          shortNameOffsetRead ? std::optional<std::uint16_t>(i - 1) : std::nullopt);
    }
    return contents;
  };

  const ResourceForkContents inMapOrder = contentsWithShortNameAt(std::nullopt);
  EXPECT_TRUE(ResourceForkFits(inMapOrder));
  expectSameResources(inMapOrder, parse(serialize(inMapOrder)));

  // 0xFF00 is above every offset given to the long names, so the short name is sorted behind all
  // 256 of them.
  const ResourceForkContents shortNameLast = contentsWithShortNameAt(0xFF00);
  Bytes fork;
  EXPECT_FALSE(ResourceForkFits(shortNameLast));
  EXPECT_EQ(SerializeResourceFork(shortNameLast, &fork), ioErr);
}

TEST(ResourceFork, ForksTooBigAreNotRead) {
  const Bytes fork = sampleFork();
  ResourceForkLimits small;
  // One byte under the size of a sound fork, so nothing but the limit can be the reason for
  // refusing it.
  small.maxForkBytes = fork.size() - 1;
  ResourceForkContents contents;
  EXPECT_EQ(ParseResourceFork(fork, &contents, small), ResourceForkStatus::kTooLarge);
}

}  // namespace
}  // namespace glyphmint::testing
