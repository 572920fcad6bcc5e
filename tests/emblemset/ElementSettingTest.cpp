// The icon set object: initialisers, element setting through the type table,
// and writing the icns data to a file without ever losing the old one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/log/NSLog.h"
#include "platform/memory/HandleAllocationFailure.h"
#include "tests/emblemset/BitmapFixtures.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using testing::makeRGBA;
using testing::readFile;
using testing::TempDir;

// Opaque test picture: red holds x and green holds y, so for sides up to 256 each pixel differs
// from the others and a shifted or transposed result shows up. Alpha is 255 throughout, so
// premultiplying would change nothing.
std::shared_ptr<BitmapImageRep> opaqueSquare(int side) {
  return makeRGBA(side, [](int x, int y, std::uint8_t* p) {
    p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 0x40, p[3] = 255;
  });
}

std::vector<std::uint8_t> bytesOf(const Handle& h) { return {h.data(), h.data() + h.size()}; }

TEST(Emblemset, InitMakesAnEmptySetAndFailsCleanlyWithoutMemory) {
  auto set = Emblemset::emblemset();
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->emblemsetData());
  EXPECT_EQ(GetHandleSize(set->emblemsetData()), 0u);

  // Without an argument the very first handle allocation fails, whereas the store test below
  // passes 1 to let one allocation through. Even an empty set needs a block, so creation must
  // return null.
  ScopedHandleAllocationFailure failing;
  EXPECT_FALSE(Emblemset::emblemset());
}

TEST(Emblemset, HandleConstructorTakesOwnershipOnlyOnSuccess) {
  // The smallest icns block: the four-byte type followed by a big-endian length of 8, which counts
  // the header itself.
  std::vector<std::uint8_t> bytes = {'i', 'c', 'n', 's', 0, 0, 0, 8};
  Handle handle = NewHandleWithBytes(bytes);
  // The address is noted before any move, so the later comparisons can tell the same block from an
  // equal copy.
  const std::uint8_t* block = handle.data();
  {
    // The inner scope ends the failure before the second attempt, which has to succeed with the
    // same handle.
    ScopedHandleAllocationFailure failing;
    // std::move only casts, so the handle is emptied only if the callee really moves from it. On
    // this path it must not.
    EXPECT_FALSE(Emblemset::emblemsetWithEmblemsetHandle(std::move(handle)));
  }
  // The failure leaves the caller's handle as it was: same block, same bytes.
  ASSERT_TRUE(handle) << "a failed initialiser leaves the handle with the caller";
  EXPECT_EQ(handle.data(), block);
  EXPECT_EQ(std::vector<std::uint8_t>(handle.data(), handle.data() + handle.size()), bytes);

  auto set = Emblemset::emblemsetWithEmblemsetHandle(std::move(handle));
  ASSERT_TRUE(set);
  EXPECT_FALSE(handle);
  EXPECT_EQ(set->emblemsetData().data(), block) << "the handle is neither copied nor examined";
}

// A set holds icns data, if only an empty block: a null handle makes none,
// where it would make a set that writes files of no bytes.
TEST(Emblemset, HandleConstructorRefusesANullHandleAndTakesAnEmptyOne) {
  EXPECT_FALSE(Emblemset::emblemsetWithEmblemsetHandle(Handle()));
  auto empty = Emblemset::emblemsetWithEmblemsetHandle(NewHandle(0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->emblemsetData());
  EXPECT_EQ(empty->emblemsetData().size(), 0u);
}

TEST(Emblemset, HandleConstructorTakesAFreshHandle) {
  // A temporary goes straight in; the result is an empty set that can be filled.
  auto set = Emblemset::emblemsetWithEmblemsetHandle(NewHandle(0));
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->emblemsetData());
  EXPECT_EQ(GetHandleSize(set->emblemsetData()), 0u);
  // Filling the set goes through the same data handle that was passed in as an empty block, so
  // zero bytes must be a valid starting point for a store.
  EXPECT_TRUE(set->setEmblemsetElement(fourCC("ics#"), *opaqueSquare(16)));
  EXPECT_GT(GetHandleSize(set->emblemsetData()), 0u);
}

TEST(SetEmblemsetElement, TypesOutsideTheTableAreRefusedSilently) {
  auto set = Emblemset::emblemset();
  auto bitmap = opaqueSquare(32);
  ScopedLogCapture log;
  // Codes are matched by case: "icn#" is refused here, while "ICN#" is accepted in a later test.
  // Zero stands for a type that is no code at all.
  for (OSType type : {fourCC("ih32"), fourCC("h8mk"), fourCC("icn#"), fourCC("ic10"), OSType(0)}) {
    EXPECT_FALSE(set->setEmblemsetElement(type, *bitmap)) << fourCCString(type);
  }
  // An unknown type returns false with no log line. That separates it from a known type whose
  // bitmap the converter refuses, which logs one line.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(GetHandleSize(set->emblemsetData()), 0u);
}

TEST(SetEmblemsetElement, ConverterRefusalIsLogged) {
  auto set = Emblemset::emblemset();
  // it32 is 128 pixels a side, so 100 gets past the type lookup and fails only in the conversion.
  auto wrongSize = opaqueSquare(100);
  ScopedLogCapture log;
  EXPECT_FALSE(set->setEmblemsetElement(fourCC("it32"), *wrongSize));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Null data returned to setEmblemsetElement:fromBitmapImageRep:");
  EXPECT_EQ(GetHandleSize(set->emblemsetData()), 0u);
}

TEST(SetEmblemsetElement, StoresEachTableEntryAtItsSizeAndOneBitmapServesSeveral) {
  auto set = Emblemset::emblemset();
  // One 32-pixel bitmap feeds four elements: colour, 8-bit indexed, 8-bit mask and 1-bit. It is
  // passed by reference each time and must remain usable for the next call.
  auto b32 = opaqueSquare(32);
  ScopedLogCapture log;
  EXPECT_TRUE(set->setEmblemsetElement(fourCC("il32"), *b32));
  EXPECT_TRUE(set->setEmblemsetElement(fourCC("icl8"), *b32));
  EXPECT_TRUE(set->setEmblemsetElement(fourCC("l8mk"), *b32));
  EXPECT_TRUE(set->setEmblemsetElement(fourCC("ICN#"), *b32));
  EXPECT_FALSE(set->setEmblemsetElement(fourCC("is32"), *b32)) << "is32 wants 16 pixels";
  // The single line comes from the is32 refusal; the four successful stores log nothing.
  EXPECT_EQ(log.lines().size(), 1u);

  // The handle starts empty and is reused for both reads, with GetEmblemsetData setting its size
  // to that of the element found.
  Handle raw = NewHandle(0);
  ASSERT_EQ(GetEmblemsetData(set->emblemsetData(), fourCC("il32"), raw), noErr);
  Handle expected = get32BitDataFromBitmapImageRep(*b32, 32);
  // Equal sizes are asserted first, because the loop below indexes both blocks by the length of
  // raw.
  ASSERT_EQ(raw.size(), expected.size());
  // il32 carries the colour only (its alpha lives in l8mk): compare red, green, blue.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Pixels are four bytes with alpha first, so offsets 0, 4, 8 and so on are skipped and the
    // three after each are compared.
    if (i % 4 != 0) {
      ASSERT_EQ(raw.data()[i], expected.data()[i]) << "byte " << i;
    }
  }
  ASSERT_EQ(GetEmblemsetData(set->emblemsetData(), fourCC("ICN#"), raw), noErr);
  // One bit per pixel gives 32 × 32 / 8 = 128 bytes for the icon, and its mask of the same size
  // follows: 256 in all.
  EXPECT_EQ(raw.size(), 256u);
}

TEST(SetEmblemsetElement, StoreFailureIsLoggedWithItsCode) {
  auto set = Emblemset::emblemset();
  auto bitmap = opaqueSquare(16);
  ScopedLogCapture log;
  {
    // The converter's own handle is allowed; growing the icns data is not.
    ScopedHandleAllocationFailure failing(1);
    EXPECT_FALSE(set->setEmblemsetElement(fourCC("s8mk"), *bitmap));
  }
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 matches only at the start, making this a prefix test. The text ends in a
  // minus sign, so any negative code passes.
  EXPECT_EQ(log.lines()[0].rfind("SetEmblemsetData() returned error -", 0), 0u) << log.lines()[0];
  EXPECT_EQ(GetHandleSize(set->emblemsetData()), 0u) << "a failed store leaves the data as it was";
}

TEST(WriteToFile, WritesTheDataByteForByte) {
  TempDir dir;
  auto empty = Emblemset::emblemset();
  // A set without elements is still written successfully, as a file of zero bytes.
  ASSERT_TRUE(empty->writeToFile(dir / "empty.icns"));
  EXPECT_EQ(fs::file_size(dir / "empty.icns"), 0u);

  auto set = Emblemset::emblemset();
  ASSERT_TRUE(set->setEmblemsetElement(fourCC("ics#"), *opaqueSquare(16)));
  ASSERT_TRUE(set->writeToFile(dir / "one.icns"));
  EXPECT_EQ(readFile(dir / "one.icns"), bytesOf(set->emblemsetData()));
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(WriteToFile, FailuresLeaveWhatWasThereAndSayFalse) {
  TempDir dir;
  auto set = Emblemset::emblemset();
  ASSERT_TRUE(set->setEmblemsetElement(fourCC("ics#"), *opaqueSquare(16)));

  EXPECT_FALSE(set->writeToFile(dir / "missing" / "out.icns"));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // The target is a folder with something in it, so a write that removed or replaced it would also
  // lose the inner file.
  fs::create_directory(dir / "folder.icns");
  testing::writeFile(dir / "folder.icns" / "inside", std::string("keep"));
  EXPECT_FALSE(set->writeToFile(dir / "folder.icns"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.icns"));
  EXPECT_EQ(readFile(dir / "folder.icns" / "inside").size(), 4u);

  EXPECT_FALSE(set->writeToFile(""));
}

TEST(WriteToFile, ReplacesAnOlderFileKeepingItsModeAndFollowsLinks) {
  TempDir dir;
  // The old file is far longer than the new data, so writing over it without cutting it off would
  // leave a tail of x bytes.
  testing::writeFile(dir / "old.icns", std::string(10000, 'x'));
  fs::permissions(dir / "old.icns", fs::perms(0640));
  auto set = Emblemset::emblemset();
  ASSERT_TRUE(set->setEmblemsetElement(fourCC("s8mk"), *opaqueSquare(16)));
  ASSERT_TRUE(set->writeToFile(dir / "old.icns"));
  EXPECT_EQ(readFile(dir / "old.icns"), bytesOf(set->emblemsetData()));
  EXPECT_EQ(fs::status(dir / "old.icns").permissions(), fs::perms(0640));

  // The link's target is relative and is resolved from the link's own folder, not from the current
  // one.
  fs::create_symlink("old.icns", dir / "link.icns");
  auto other = Emblemset::emblemset();
  // This set is empty, so old.icns shrinking to zero bytes proves that the write went through the
  // link. is_symlink looks at the link itself and shows that it was not replaced.
  ASSERT_TRUE(other->writeToFile(dir / "link.icns"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.icns"));
  EXPECT_EQ(fs::file_size(dir / "old.icns"), 0u);
}

}  // namespace
}  // namespace glyphmint
