/*
 * Checks the sidecar code at three levels: building and parsing in memory, reading and updating on
 * disk, and grouping updates in batches. The in-memory tests feed what BuildAppleDouble makes back
 * into ParseAppleDouble, so a result is judged both by raw offsets and by what the parser sees in
 * it. Tests on sample sidecars compare old and new bytes one by one, because entries an update
 * doesn't own must survive it. The batch tests read through ReadAppleDouble, which must show the
 * pending changes of an open batch before anything reaches the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files/AppleDouble.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/AtomicWriteFailure.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

// Copies as many bytes as the Finder information holds without checking the source, so `bytes`
// must be at least that long; a longer one is cut.
AppleDoubleFinderInfo toInfo(const Bytes& bytes) {
  AppleDoubleFinderInfo info{};
  std::copy_n(bytes.begin(), info.size(), info.begin());
  return info;
}

// A null `existing` asks for a new sidecar. The check is an EXPECT because ASSERT can't be used in
// a function that returns a value, so after a failure the test goes on with whatever `out` holds.
Bytes build(const AppleDoubleFile* existing, const AppleDoubleUpdate& update) {
  Bytes out;
  EXPECT_EQ(BuildAppleDouble(existing, update, &out), noErr);
  return out;
}

// Takes the bytes by value and moves them on into the parser, so a caller that passes a named
// buffer still has it for later comparison.
AppleDoubleFile parse(Bytes bytes) {
  AppleDoubleFile file;
  EXPECT_EQ(ParseAppleDouble(std::move(bytes), &file), AppleDoubleStatus::kOk);
  return file;
}

TEST(AppleDouble, NewSidecarHasTheLayoutMacOSWrites) {
  const Bytes info = finderInfoBytes("icns", "GMnt", 0x0400);
  const Bytes fork = patternBytes(300, 9);
  AppleDoubleUpdate update;
  update.finderInfo = toInfo(info);
  update.resourceFork = fork;
  const Bytes out = build(nullptr, update);

  // The fixed part is 26 header bytes plus two 12-byte descriptors, 50 or 0x32 in all; 32 bytes of
  // Finder information bring it to 0x52, and the 300-byte fork ends the file at 382. This is an
  // ASSERT because the reads below index straight into `out`.
  ASSERT_EQ(out.size(), 0x52u + fork.size());
  EXPECT_EQ(be32(out, 0), 0x00051607u);
  EXPECT_EQ(be32(out, 4), 0x00020000u);
  EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 24), "Mac OS X        ");
  // The count is a 16-bit field, and the descriptors follow it at 26 and 38, each holding ID,
  // offset and length as big-endian 32-bit values.
  EXPECT_EQ(be16(out, 24), 2);
  // Finder information first at 0x32, the fork last right after it.
  EXPECT_EQ(be32(out, 26), 9u);
  EXPECT_EQ(be32(out, 30), 0x32u);
  EXPECT_EQ(be32(out, 34), 32u);
  EXPECT_EQ(be32(out, 38), 2u);
  EXPECT_EQ(be32(out, 42), 0x52u);
  EXPECT_EQ(be32(out, 46), fork.size());
  // 0x3A is 0x32 + 8: the flags come after the four-byte type and the four-byte creator.
  EXPECT_EQ(be16(out, 0x3A), 0x0400);
  EXPECT_TRUE(std::equal(info.begin(), info.end(), out.begin() + 0x32));
  EXPECT_TRUE(std::equal(fork.begin(), fork.end(), out.begin() + 0x52));

  const AppleDoubleFile back = parse(out);
  EXPECT_EQ(back.finderInfo(), toInfo(info));
  EXPECT_TRUE(std::ranges::equal(back.resourceFork(), fork));
}

// Each case damages one thing in a sidecar that otherwise parses, so the reported status can be
// put down to that change. The untouched bytes are parsed at the end to prove the starting point
// good.
TEST(AppleDouble, RefusesSidecarsThatAreCutShortOrLie) {
  const Bytes good = makeSidecar({{9, Bytes(32, 0)}, {2, patternBytes(40, 1)}});
  ASSERT_EQ(good.size(), 0x52u + 40);
  // Works on a copy, so `good` stays intact for the next case. Offsets used with it: 0 magic, 4
  // version, 26 and 38 the IDs, 30 and 42 the offsets, 46 the fork length.
  auto with = [&](std::size_t at, std::uint32_t value) {
    Bytes b = good;
    StoreBE32(b.data() + at, value);
    return b;
  };
  auto count = [&](std::uint16_t n) {
    Bytes b = good;
    StoreBE16(b.data() + 24, n);
    return b;
  };
  using Status = AppleDoubleStatus;
  // Some values are picked to sit right at an edge of the 122-byte file. Nine descriptors would
  // need 26 + 9 * 12 = 134 bytes; a fork length of 41 would end at byte 123. 0xFFFFFFF0 added to
  // the offset 0x52 gives 0x42 in 32 bits, which would look in range if the sum were allowed to
  // wrap. Fork offset 0x40 falls inside the Finder information at 0x32 to 0x52.
  struct Case {
    const char* label;
    Bytes bytes;
    Status reason;
  } cases[] = {
      {"empty", {}, Status::kTruncated},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 20), Status::kTruncated},
      {"cut inside the fork", Bytes(good.begin(), good.end() - 1), Status::kEntryPastEnd},
      {"wrong magic", with(0, 0x12345678), Status::kNotAppleDouble},
      {"AppleSingle", with(0, 0x00051600), Status::kNotAppleDouble},
      {"version 1", with(4, 0x00010000), Status::kNotAppleDouble},
      {"more entries than the file holds", count(9), Status::kTruncated},
      {"absurd entry count", count(0xFFFF), Status::kTooManyEntries},
      {"fork offset past the end", with(42, 0x1000), Status::kEntryPastEnd},
      {"fork length past the end", with(46, 41), Status::kEntryPastEnd},
      {"length that wraps around", with(46, 0xFFFFFFF0), Status::kEntryPastEnd},
      {"entry inside the header", with(30, 0x10), Status::kEntryInHeader},
      {"entries overlapping", with(42, 0x40), Status::kEntriesOverlap},
      {"entry ID 0", with(26, 0), Status::kEntryIdZero},
      {"the same entry twice", with(38, 9), Status::kDuplicateEntry},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    AppleDoubleFile file;
    // Recognizable content in the output shows whether a refused parse wrote to it before all
    // checks were done.
    file.bytes = {1, 2, 3};
    const Status status = ParseAppleDouble(c.bytes, &file);
    EXPECT_EQ(status, c.reason);
    EXPECT_EQ(ToOSErr(status), ioErr) << "every fault of the bytes is an I/O error to callers";
    EXPECT_EQ(file.bytes, (Bytes{1, 2, 3})) << "a refused sidecar must not be taken in";
  }
  // Both limits are set one below the real size, 121 for the 122-byte file and 39 for the 40-byte
  // fork, so exceeding a limit by a single byte must be enough for a refusal.
  AppleDoubleLimits tight;
  tight.maxFileBytes = good.size() - 1;
  AppleDoubleFile file;
  EXPECT_EQ(ParseAppleDouble(good, &file, tight), Status::kTooLarge);
  AppleDoubleLimits smallFork;
  smallFork.maxForkBytes = 39;
  EXPECT_EQ(ParseAppleDouble(good, &file, smallFork), Status::kForkTooLarge);
  EXPECT_EQ(ParseAppleDouble(good, &file), Status::kOk);
}

// The bytes of `before` outside the 32 bytes of Finder information at
// `infoOffset`, the fork and the fork's length field are those of `after`.
void expectOnlyOursChanged(const Bytes& before, const Bytes& after, std::size_t infoOffset,
                           std::size_t forkOffset, std::size_t forkLengthField) {
  // Guards the indexing of `after`; `before` must be at least as long too. A failed ASSERT leaves
  // only this helper, not the calling test. Bytes from the fork's offset on aren't compared, so
  // callers check the fork themselves.
  ASSERT_GE(after.size(), forkOffset);
  for (std::size_t i = 0; i < forkOffset; ++i) {
    if (i >= infoOffset && i < infoOffset + 32) continue;
    // The length field lies in the descriptor table, ahead of the fork, and has to differ whenever
    // the fork's size does.
    if (i >= forkLengthField && i < forkLengthField + 4) continue;
    ASSERT_EQ(before[i], after[i]) << "byte " << i << " changed";
  }
}

// Where a sample keeps its entries. The index is the position of the fork's descriptor in the
// table, not its place in the file, and serves to find the length field.
struct SampleCase {
  const char* file;
  std::uint32_t finderOffset;
  std::uint32_t forkOffset;
  std::size_t forkEntryIndex;
};

TEST(AppleDouble, UpdatingARealSidecarKeepsEveryByteItDoesNotOwn) {
  const SampleCase samples[] = {
      {"samples/ad-kernel/._icon.icns", 0x32, 0xEE2, 1},
      {"samples/ad-kernel/._style.scss", 0x32, 0xEE2, 1},
      {"samples/ad-pack/._effect.ehproj", 0x32, 0x175, 1},
      {"samples/ad-pack/._Assets", 0x32, 0xD9, 1},
      {"samples/cp2/._gshk.docs", 0x32, 0xEE2, 1},
      {"samples/cp2/._GSHK", 0x32, 0xEE2, 1},
      {"samples/cp2/._Installer Disk 1.image", 0x88, 0xB0, 5},
  };
  const Bytes newInfo = finderInfoBytes("icns", "GMnt", 0x0400);
  const Bytes newFork = patternBytes(5000, 3);
  for (const auto& s : samples) {
    SCOPED_TRACE(s.file);
    const Bytes original = readFile(testDataPath(s.file));
    const AppleDoubleFile file = parse(original);
    // Pins the sample's own layout first, since the ranges left out of the comparison below are
    // taken from these offsets.
    ASSERT_EQ(file.find(9)->offset, s.finderOffset);
    ASSERT_EQ(file.find(2)->offset, s.forkOffset);

    AppleDoubleUpdate update;
    update.finderInfo = toInfo(newInfo);
    update.resourceFork = newFork;
    const Bytes out = build(&file, update);
    // With the fork at 0xEE2 (3810), for example, the 5000 new bytes must end the file at 8810,
    // however long the old fork was.
    ASSERT_EQ(out.size(), s.forkOffset + newFork.size()) << "the fork stays last, where it was";
    // The length field is found by skipping the 26 header bytes, 12 for each earlier descriptor
    // and 8 for the fork's own ID and offset: 46 for index 1, 94 for index 5.
    expectOnlyOursChanged(original, out, s.finderOffset, s.forkOffset,
                          26 + 12 * s.forkEntryIndex + 8);

    const AppleDoubleFile back = parse(out);
    EXPECT_EQ(back.entries.size(), file.entries.size());
    EXPECT_EQ(back.finderInfo(), toInfo(newInfo));
    EXPECT_TRUE(std::ranges::equal(back.resourceFork(), newFork));

    // And a second update that shrinks the fork again keeps the rest too.
    AppleDoubleUpdate shrink;
    // An empty span is still a set value and cuts the fork to nothing, while an unset resourceFork
    // leaves the fork as it is. The Finder information is unset here, so the one from the first
    // update must stay.
    shrink.resourceFork = std::span<const std::uint8_t>();
    const Bytes again = build(&back, shrink);
    ASSERT_EQ(again.size(), s.forkOffset);
    // Compared with the original rather than with the first result, so a change that crept in
    // during either update shows up.
    expectOnlyOursChanged(original, again, s.finderOffset, s.forkOffset,
                          26 + 12 * s.forkEntryIndex + 8);
    EXPECT_EQ(parse(again).finderInfo(), toInfo(newInfo));
  }
}

TEST(AppleDouble, FinderInfoAloneLeavesTheForkAndAttributesAsTheyWere) {
  const Bytes original = readFile(testDataPath("samples/ad-kernel/._style.scss"));
  const AppleDoubleFile file = parse(original);
  AppleDoubleUpdate update;
  update.finderInfo = toInfo(finderInfoBytes("TEXT", "ttxt", 0x4000));
  const Bytes out = build(&file, update);
  ASSERT_EQ(out.size(), original.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // In this sample the Finder information lies at 0x32 and is 32 bytes long; everything else,
    // the fork's length field included, must be identical.
    if (i >= 0x32 && i < 0x52) continue;
    ASSERT_EQ(out[i], original[i]) << "byte " << i;
  }
}

// The old fork of 64 bytes has the name and the comment behind it, so a fork of 100 bytes can't
// grow in place without pushing them along. The fork goes to the end instead, right after the
// comment, and the other entries keep their offsets.
TEST(AppleDouble, AForkThatIsNotLastIsMovedLastAndNothingElseMoves) {
  const Bytes name = bytesOf("real name");
  const Bytes comment = patternBytes(50, 4);
  const Bytes oldFork = patternBytes(64, 8);
  const Bytes original =
      makeSidecar({{9, finderInfoBytes("TEXT", "ttxt", 0)}, {2, oldFork}, {3, name}, {4, comment}});
  const AppleDoubleFile file = parse(original);
  const std::uint32_t nameOffset = file.find(3)->offset;
  const std::uint32_t commentOffset = file.find(4)->offset;

  const Bytes newFork = patternBytes(100, 1);
  AppleDoubleUpdate update;
  update.resourceFork = newFork;
  const AppleDoubleFile back = parse(build(&file, update));
  EXPECT_EQ(back.find(3)->offset, nameOffset);
  EXPECT_EQ(back.find(4)->offset, commentOffset);
  EXPECT_EQ(back.find(2)->offset, commentOffset + comment.size());
  EXPECT_TRUE(std::ranges::equal(back.resourceFork(), newFork));
  EXPECT_TRUE(std::equal(name.begin(), name.end(), back.bytes.begin() + nameOffset));
  EXPECT_TRUE(std::equal(comment.begin(), comment.end(), back.bytes.begin() + commentOffset));
  EXPECT_EQ(back.finderInfo(), toInfo(finderInfoBytes("TEXT", "ttxt", 0)));
  // No copy of the old fork is left in its old place.
  const std::uint32_t oldForkOffset = file.find(2)->offset;
  // The old place is filled with zeros rather than closed up, because taking the 64 bytes out
  // would shift the entries that follow.
  for (std::size_t i = 0; i < oldFork.size(); ++i) ASSERT_EQ(back.bytes[oldForkOffset + i], 0);
}

TEST(AppleDouble, MissingEntriesAreAddedAndAnAttributeBlockFollowsItsEntry) {
  // A sidecar with only entry 9, which carries an extended-attribute block
  // whose offsets are absolute; adding the fork entry moves entry 9 by 12.
  Bytes info = finderInfoBytes("TEXT", "ttxt", 0);
  // Two zero bytes follow the 32 of Finder information, so the attribute block starts 34 bytes
  // into the entry: 38 + 34 = 72 in the file.
  info.resize(34, 0);
  const std::size_t entryStart = 26 + 12;  // entry 9 alone
  const std::size_t attrStart = entryStart + 34;
  // Header (36), one attribute named "a.b" (11 + 4 bytes, padded to 16), its
  // 4 bytes of data.
  Bytes attr(36 + 16 + 4, 0);
  // Counted from the start of the file, not of the entry: 72 + 36 + 16 = 124. This is what makes
  // the block depend on where its entry lies.
  const std::size_t dataStart = attrStart + 36 + 16;
  // The magic reads "ATTR" in ASCII. Offset 8 holds the end of the data, 12 its start, 16 its
  // length and 34 the number of attributes.
  StoreBE32(attr.data(), 0x41545452);
  StoreBE32(attr.data() + 8, std::uint32_t(dataStart + 4));
  StoreBE32(attr.data() + 12, std::uint32_t(dataStart));
  StoreBE32(attr.data() + 16, 4);
  StoreBE16(attr.data() + 34, 1);
  // The attribute's own record repeats the absolute offset of its data, so moving the block means
  // correcting the header and each record.
  StoreBE32(attr.data() + 36, std::uint32_t(dataStart));
  StoreBE32(attr.data() + 40, 4);
  // The name length counts the closing zero, 4 for "a.b", and the copy below takes that zero
  // along.
  attr[46] = 4;
  std::memcpy(attr.data() + 47, "a.b", 4);
  std::memcpy(attr.data() + 52, "DATA", 4);
  info.insert(info.end(), attr.begin(), attr.end());
  const AppleDoubleFile file = parse(makeSidecar({{9, info}}));
  ASSERT_EQ(file.find(9)->offset, entryStart);

  const Bytes fork = patternBytes(20, 2);
  AppleDoubleUpdate update;
  update.resourceFork = fork;
  const AppleDoubleFile back = parse(build(&file, update));
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].id, 9u);
  EXPECT_EQ(back.entries[1].id, 2u);
  EXPECT_TRUE(std::ranges::equal(back.resourceFork(), fork));
  const std::uint32_t moved = back.find(9)->offset;
  // The second descriptor pushes entry 9 from 38 to 50, so the offsets inside its attribute block
  // must go from 124 to 136.
  ASSERT_EQ(moved, entryStart + 12);
  const Bytes& out = back.bytes;
  const std::size_t newAttr = moved + 34;
  EXPECT_EQ(be32(out, newAttr), 0x41545452u);
  EXPECT_EQ(be32(out, newAttr + 12), dataStart + 12);
  EXPECT_EQ(be32(out, newAttr + 36), dataStart + 12);
  // Follows the corrected offset to the data itself, which would fail if only the offsets or only
  // the bytes had moved.
  EXPECT_EQ(
      std::string(out.begin() + be32(out, newAttr + 36), out.begin() + be32(out, newAttr + 36) + 4),
      "DATA");

  // A fork entry alone gets a Finder information entry, first, when asked.
  const AppleDoubleFile forkOnly = parse(makeSidecar({{2, fork}}));
  AppleDoubleUpdate withInfo;
  withInfo.finderInfo = toInfo(finderInfoBytes("APPL", "abcd", 1));
  const AppleDoubleFile both = parse(build(&forkOnly, withInfo));
  ASSERT_EQ(both.entries.size(), 2u);
  // The new entry goes ahead of the fork in the table as well as in the file, giving the same
  // order as a sidecar built from nothing.
  EXPECT_EQ(both.entries[0].id, 9u);
  EXPECT_EQ(both.entries[0].offset, 0x32u);
  EXPECT_EQ(both.finderInfo(), *withInfo.finderInfo);
  EXPECT_TRUE(std::ranges::equal(both.resourceFork(), fork));
}

// A trailing slash is dropped before the name is split off, so a folder's sidecar lies beside the
// folder, not in it. The root has no name to prefix and gives an empty string. The carriage return
// in "Icon\r" is part of the name and must stay.
TEST(AppleDouble, PathOfTheSidecar) {
  EXPECT_EQ(AppleDoublePathFor("/a/b/name.icns"), "/a/b/._name.icns");
  EXPECT_EQ(AppleDoublePathFor("/a/folder/"), "/a/._folder");
  EXPECT_EQ(AppleDoublePathFor("/top"), "/._top");
  EXPECT_EQ(AppleDoublePathFor("Icon\r"), "._Icon\r");
  EXPECT_EQ(AppleDoublePathFor("/"), "");
}

TEST(AppleDoubleFiles, UpdateKeepsPermissionsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto sidecar = dir / "._f";
  writeFile(sidecar, readFile(testDataPath("samples/ad-kernel/._icon.icns")));
  ASSERT_EQ(chmod(sidecar.c_str(), 0640), 0);
  const Bytes fork = patternBytes(10, 1);
  AppleDoubleUpdate update;
  update.resourceFork = fork;
  ASSERT_EQ(UpdateAppleDouble(sidecar, update), noErr);
  struct stat st;
  ASSERT_EQ(stat(sidecar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"._f"});
  // Success alone doesn't mean that a sidecar was found: a missing one also gives noErr but leaves
  // the optional empty, so both are asserted before the value is used.
  std::optional<AppleDoubleFile> back;
  ASSERT_EQ(ReadAppleDouble(sidecar, &back), noErr);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::ranges::equal(back->resourceFork(), fork));
}

TEST(AppleDoubleFiles, AnInterruptedUpdateLeavesTheOldSidecarWhole) {
  TempDir dir;
  const auto sidecar = dir / "._f";
  const Bytes original = readFile(testDataPath("samples/cp2/._gshk.docs"));
  writeFile(sidecar, original);
  {
    // Lives only in this block, around the update that must fail; the old bytes and the folder are
    // examined after it has ended.
    ScopedAtomicWriteFailure interrupted;
    const Bytes fork = patternBytes(100000, 5);
    AppleDoubleUpdate update;
    update.finderInfo = AppleDoubleFinderInfo{};
    update.resourceFork = fork;
    EXPECT_NE(UpdateAppleDouble(sidecar, update), noErr);
  }
  EXPECT_EQ(readFile(sidecar), original);
  EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"._f"});
}

TEST(AppleDoubleFiles, DamagedOrStrangeSidecarsAreReportedAndLeftAlone) {
  TempDir dir;
  const Bytes sample = readFile(testDataPath("samples/ad-kernel/._icon.icns"));
  Bytes lying = sample;
  StoreBE32(lying.data() + 46, 0x10000);  // fork length past the end
  // 100 bytes hold the header and the Finder information but stop long before the fork at 0xEE2,
  // so the descriptors are readable and point past the end.
  writeFile(dir / "._cut", Bytes(sample.begin(), sample.begin() + 100));
  writeFile(dir / "._lying", lying);
  std::filesystem::create_directory(dir / "._folder");
  writeFile(dir / "target", sample);
  // The link leads to a sidecar that would parse, so its refusal can only be due to its being a
  // link.
  std::filesystem::create_symlink("target", dir / "._link");

  const Bytes fork = patternBytes(10, 1);
  AppleDoubleUpdate update;
  update.resourceFork = fork;
  for (const char* name : {"._cut", "._lying", "._folder", "._link"}) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    // Taken before the read as well as the update, so a change made by either is noticed.
    const auto before = testing::FileSnapshot::of(path);
    std::optional<AppleDoubleFile> file;
    EXPECT_EQ(ReadAppleDouble(path, &file), ioErr);
    EXPECT_FALSE(file);
    EXPECT_EQ(UpdateAppleDouble(path, update), ioErr);
    EXPECT_TRUE(testing::FileSnapshot::of(path) == before);
  }
  EXPECT_EQ(readFile(dir / "target"), sample);

  // One that claims more than the size limit is refused before it is read
  // (a sparse file: no gigabyte is written).
  writeFile(dir / "._huge", sample);
  // One byte over 1 GiB. Growing the file this way writes no data, and the size is checked again
  // below to show the update left it alone.
  std::filesystem::resize_file(dir / "._huge", (std::uintmax_t(1) << 30) + 1);
  std::optional<AppleDoubleFile> huge;
  EXPECT_EQ(ReadAppleDouble(dir / "._huge", &huge), ioErr);
  EXPECT_EQ(UpdateAppleDouble(dir / "._huge", update), ioErr);
  EXPECT_EQ(std::filesystem::file_size(dir / "._huge"), (std::uintmax_t(1) << 30) + 1);

  // No sidecar at all: nothing read, and an update of zeros writes nothing.
  std::optional<AppleDoubleFile> none;
  EXPECT_EQ(ReadAppleDouble(dir / "._none", &none), noErr);
  EXPECT_FALSE(none);
  // A missing sidecar already stands for all-zero Finder information, so there is nothing to
  // store.
  AppleDoubleUpdate zeros;
  zeros.finderInfo = AppleDoubleFinderInfo{};
  EXPECT_EQ(UpdateAppleDouble(dir / "._none", zeros), noErr);
  EXPECT_FALSE(std::filesystem::exists(dir / "._none"));
}

// The item decides: "gone" doesn't exist, so its sidecar goes, while "kept" exists and keeps its
// own. True comes back in both cases, so it doesn't tell whether a file was removed.
TEST(AppleDoubleFiles, OnlyALeftoverSidecarIsRemovedAsStale) {
  TempDir dir;
  writeFile(dir / "._gone", std::string("old"));
  writeFile(dir / "kept", std::string());
  writeFile(dir / "._kept", std::string("mine"));
  EXPECT_TRUE(RemoveStaleAppleDouble((dir / "gone").string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "._gone"));
  EXPECT_TRUE(RemoveStaleAppleDouble((dir / "kept").string()));
  EXPECT_TRUE(std::filesystem::exists(dir / "._kept"));
}

}  // namespace
}  // namespace glyphmint::testing

namespace glyphmint {
namespace {

using testing::Bytes;
using testing::folderListing;
using testing::readFile;
using testing::TempDir;

// Byte 8 is the high byte of the big-endian flags, so a `flag` of 1 stands for 0x0100. Callers
// pass nonzero values because an update of zeros wouldn't create a sidecar.
AppleDoubleUpdate flagsUpdate(std::uint8_t flag) {
  AppleDoubleUpdate update;
  AppleDoubleFinderInfo info{};
  info[8] = flag;
  update.finderInfo = info;
  return update;
}

// Gives 0 for a missing sidecar as well, which is why the values written by these tests start at
// 1.
std::uint8_t flagsSeen(const std::string& sidecar) {
  std::optional<AppleDoubleFile> file;
  EXPECT_EQ(ReadAppleDouble(sidecar, &file), noErr);
  return file ? file->finderInfo()[8] : 0;
}

// An inner batch gives back only its own changes when it ends uncommitted,
// commits only its own, and the outer batch's changes are the outer batch's
// to write or to drop.
TEST(AppleDoubleBatches, NestedBatchesKeepOrDropOnlyTheirOwnChanges) {
  TempDir dir;
  const std::string a = (dir / "._a").string(), b = (dir / "._b").string();
  {
    AppleDoubleBatch outer;
    ASSERT_EQ(UpdateAppleDouble(a, flagsUpdate(1)), noErr);
    {
      AppleDoubleBatch inner;
      ASSERT_EQ(UpdateAppleDouble(a, flagsUpdate(2)), noErr);
      ASSERT_EQ(UpdateAppleDouble(b, flagsUpdate(3)), noErr);
      EXPECT_EQ(flagsSeen(a), 2);
    }  // ends uncommitted
    // Ending the inner batch brings back the value it found, 1, not the state on disk, where `a`
    // doesn't exist yet.
    EXPECT_EQ(flagsSeen(a), 1) << "the outer batch's change survives the inner one";
    EXPECT_EQ(flagsSeen(b), 0);
    {
      AppleDoubleBatch inner;
      ASSERT_EQ(UpdateAppleDouble(b, flagsUpdate(4)), noErr);
      ASSERT_EQ(inner.commit(), noErr);
    }
    // The listing looks at the disk itself: `a` reads as 1 through the outer batch but has no file
    // until that batch commits.
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"._b"})
        << "the inner commit writes what it changed and nothing of the outer batch's";
    ASSERT_EQ(outer.commit(), noErr);
  }
  EXPECT_EQ(flagsSeen(a), 1);
  EXPECT_EQ(flagsSeen(b), 4);

  // An outer batch that ends uncommitted drops its changes, not what an
  // inner batch already wrote.
  {
    AppleDoubleBatch outer;
    ASSERT_EQ(UpdateAppleDouble(a, flagsUpdate(5)), noErr);
    {
      AppleDoubleBatch inner;
      ASSERT_EQ(UpdateAppleDouble(b, flagsUpdate(6)), noErr);
      ASSERT_EQ(inner.commit(), noErr);
    }
  }
  // The 5 was only pending and is gone with the outer batch, so `a` shows the 1 committed earlier;
  // the 6 in `b` was written by the inner commit and stays.
  EXPECT_EQ(flagsSeen(a), 1);
  EXPECT_EQ(flagsSeen(b), 6);
}

// A batch that changed several sidecars writes all of them or none.
TEST(AppleDoubleBatches, ACommitThatFailsWritesNoneOfItsSidecars) {
  TempDir dir;
  const std::string a = (dir / "._a").string(), b = (dir / "._b").string();
  // Written at once, as no batch is open. The batch below thus has one sidecar to replace and one
  // to create, and a failed commit must undo both kinds.
  ASSERT_EQ(UpdateAppleDouble(a, flagsUpdate(1)), noErr);
  const Bytes before = readFile(a);
  // Each step interrupts the commit at a different point. Every pass must leave the folder as it
  // found it, so all three start from the same state.
  for (int step : {0, 1, 2}) {
    SCOPED_TRACE(step);
    AppleDoubleBatch batch;
    ASSERT_EQ(UpdateAppleDouble(a, flagsUpdate(2)), noErr);
    ASSERT_EQ(UpdateAppleDouble(b, flagsUpdate(3)), noErr);
    ScopedFileGroupInterruption interrupted(step, false);
    EXPECT_NE(batch.commit(), noErr);
    EXPECT_EQ(readFile(a), before);
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"._a"});
  }
}

}  // namespace
}  // namespace glyphmint
