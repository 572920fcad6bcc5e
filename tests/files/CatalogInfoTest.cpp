/*
 * Checks the calls that work on an item and its sidecar together: Finder information, modification
 * dates, removal and the making of empty files. Tests lay out an item and its "._" sidecar in a
 * temporary folder, go through the item's FSRef or path, and then inspect the sidecar's bytes or
 * the folder listing. Information read with FSGetCatalogInfo is changed and handed back to
 * FSSetCatalogInfo, and the bytes outside the part asked for must come through unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FileManager.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

TEST(CatalogInfo, RealSidecarsGiveTheirFinderInformation) {
  // The zero types are written out as four zero bytes because the comparison loads four bytes from
  // the pointer, whatever a string's length would be.
  struct Case {
    const char* sample;
    const char* type;
    const char* creator;
    std::size_t forkLength;
  } cases[] = {
      {"samples/cp2/._Release.Notes", "TEXT", "pdos", 286},
      {"samples/cp2/._gshk.docs", "TEXT", "pdos", 575},
      {"samples/cp2/._Installer Disk 1.image", "dImg", "dCpy", 0x167},
      {"samples/ad-kernel/._style.scss", "\0\0\0\0", "\0\0\0\0", 286},
      {"samples/ad-pack/._effect.ehproj", "\0\0\0\0", "\0\0\0\0", 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    // Both files of the previous case go first, so no information can carry over from one sample
    // to the next.
    std::filesystem::remove_all(dir / "item");
    std::filesystem::remove_all(dir / "._item");
    writeFile(dir / "item", std::string());
    copySample(c.sample, dir / "._item");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(refTo(dir / "item"), kFSCatInfoFinderInfo, &info), noErr);
    FileInfo fields = FileInfo::from(info.finderInfo);
    EXPECT_EQ(fields.fileType, LoadBE32(reinterpret_cast<const std::uint8_t*>(c.type)));
    EXPECT_EQ(fields.fileCreator, LoadBE32(reinterpret_cast<const std::uint8_t*>(c.creator)));
    std::optional<AppleDoubleFile> file;
    ASSERT_EQ(ReadAppleDouble((dir / "._item").string(), &file), noErr);
    EXPECT_EQ(file->resourceFork().size(), c.forkLength);
  }
}

TEST(CatalogInfo, ItemsWithoutSidecarHaveZeroInfoAndMissingItemsNone) {
  TempDir dir;
  writeFile(dir / "f", std::string());
  FSRef ref = refTo(dir / "f");
  FSCatalogInfo info;
  // Filled with 0xEE so that the zeros expected below must come from the call and not from the
  // initial state.
  info.finderInfo.fill(0xEE);
  info.extFinderInfo.fill(0xEE);
  ASSERT_EQ(FSGetCatalogInfo(ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info), noErr);
  EXPECT_EQ(info.finderInfo, (std::array<std::uint8_t, 16>{}));
  EXPECT_EQ(info.extFinderInfo, (std::array<std::uint8_t, 16>{}));
  // A request with a bit other than the two Finder ones is refused as a bad parameter.
  EXPECT_EQ(FSGetCatalogInfo(ref, 0x1, &info), paramErr);

  // The reference outlives the file. Setting information through it must fail without creating a
  // sidecar, which the empty listing confirms.
  std::filesystem::remove(dir / "f");
  EXPECT_EQ(FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info), fnfErr);
  EXPECT_EQ(FSSetCatalogInfo(ref, kFSCatInfoFinderInfo, info), fnfErr);
  EXPECT_TRUE(folderListing(dir.path()).empty());
}

TEST(CatalogInfo, SettingChangesOnlyTheSixteenBytesAskedFor) {
  TempDir dir;
  writeFile(dir / "icon.icns", std::string());
  copySample("samples/ad-kernel/._icon.icns", dir / "._icon.icns");
  // Put something in the extended half to see it kept.
  {
    Bytes sidecar = readFile(dir / "._icon.icns");
    // 0x42 is 0x32 + 16, the start of the second half of the 32 bytes. The values 0xA0 to 0xAF
    // differ from the 0x11 used below, so an unwanted write would show.
    for (std::size_t i = 0; i < 16; ++i) sidecar[0x42 + i] = std::uint8_t(0xA0 + i);
    writeFile(dir / "._icon.icns", sidecar);
  }
  const Bytes before = readFile(dir / "._icon.icns");
  const FSRef ref = refTo(dir / "icon.icns");
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info), noErr);
  // The -4 is there to check that a negative coordinate survives being stored as bytes and read
  // back.
  info.finderInfo = FileInfo{fourCC("icns"), fourCC("GMnt"), 0x0400, 3, -4, 0}.bytes();
  info.extFinderInfo.fill(0x11);  // not asked for: must not land
  ASSERT_EQ(FSSetCatalogInfo(ref, kFSCatInfoFinderInfo, info), noErr);

  const Bytes after = readFile(dir / "._icon.icns");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Only the first sixteen bytes may differ, 0x32 up to but not including 0x42.
    if (i >= 0x32 && i < 0x42) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(testing::be16(after, 0x3A), 0x0400);
  FSCatalogInfo back;
  ASSERT_EQ(FSGetCatalogInfo(ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &back), noErr);
  EXPECT_EQ(back.finderInfo, info.finderInfo);
  EXPECT_EQ(back.extFinderInfo[0], 0xA0);
  EXPECT_EQ(FileInfo::from(back.finderInfo).locationH, -4);
  EXPECT_EQ(back.finderFlags(), 0x0400);
}

TEST(CatalogInfo, AFolderKeepsItsInfoInItsParentAndTellsItsParent) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Assets");
  copySample("samples/ad-pack/._Assets", dir / "._Assets");
  const Bytes before = readFile(dir / "._Assets");
  const FSRef folder = refTo(dir / "Assets");
  FSCatalogInfo info;
  FSRef parent;
  ASSERT_EQ(FSGetCatalogInfo(folder, kFSCatInfoFinderInfo, &info, &parent), noErr);
  EXPECT_EQ(parent, refTo(dir.path()));
  // Adds one flag to those already read, so the type, creator and other flags go back as they
  // were.
  info.setFinderFlags(info.finderFlags() | kHasCustomIcon);
  ASSERT_EQ(FSSetCatalogInfo(folder, kFSCatInfoFinderInfo, info), noErr);
  const Bytes after = readFile(dir / "._Assets");
  EXPECT_EQ(testing::be16(after, 0x3A), kHasCustomIcon);
  EXPECT_TRUE(std::equal(before.begin() + 0x52, before.end(), after.begin() + 0x52))
      << "the folder's attributes are kept";
  EXPECT_TRUE(folderListing(dir / "Assets").empty()) << "nothing is written inside the folder";

  // A new sidecar for an item without one: the two-entry layout.
  std::filesystem::create_directory(dir / "plain");
  ASSERT_EQ(FSSetCatalogInfo(refTo(dir / "plain"), kFSCatInfoFinderInfo, info), noErr);
  const Bytes made = readFile(dir / "._plain");
  // 26 header bytes, two 12-byte descriptors and 32 bytes of Finder information make 0x52; the
  // fork has a descriptor but no bytes.
  ASSERT_EQ(made.size(), 0x52u);
  EXPECT_EQ(testing::be16(made, 0x3A), kHasCustomIcon);
}

TEST(FileManager, ModificationDatesToTheNanosecondWithoutFollowingLinks) {
  TempDir dir;
  writeFile(dir / "f", std::string());
  std::filesystem::create_symlink("f", dir / "link");
  // Far from the present, so the target, written a moment ago, can't have this second by chance.
  const timespec date{1234567890, 123456789};
  ASSERT_TRUE(SetModificationDate((dir / "link").string(), date));
  auto linkDate = GetModificationDate((dir / "link").string());
  ASSERT_TRUE(linkDate);
  EXPECT_EQ(linkDate->tv_sec, date.tv_sec);
  EXPECT_EQ(linkDate->tv_nsec, date.tv_nsec);
  auto fileDate = GetModificationDate((dir / "f").string());
  ASSERT_TRUE(fileDate);
  EXPECT_NE(fileDate->tv_sec, date.tv_sec) << "the link's target is not touched";
  EXPECT_FALSE(GetModificationDate((dir / "missing").string()));
}

// A file without a sidecar is still removed with success. For a link only the link goes and
// "target" stays, while a folder is refused with its content untouched.
TEST(FileManager, RemovingAFileTakesItsSidecarButNeverAFolder) {
  TempDir dir;
  writeFile(dir / "f", std::string("x"));
  writeFile(dir / "._f", std::string("sidecar"));
  writeFile(dir / "lone", std::string("x"));
  std::filesystem::create_directory(dir / "folder");
  writeFile(dir / "folder" / "inside", std::string("keep"));
  writeFile(dir / "target", std::string("keep"));
  std::filesystem::create_symlink("target", dir / "link");

  EXPECT_TRUE(RemoveFileAtPath((dir / "f").string()));
  EXPECT_TRUE(RemoveFileAtPath((dir / "lone").string()));
  EXPECT_TRUE(RemoveFileAtPath((dir / "link").string()));
  EXPECT_FALSE(RemoveFileAtPath((dir / "folder").string()));
  EXPECT_FALSE(RemoveFileAtPath((dir / "missing").string()));
  EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"folder", "target"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "folder" / "inside"));
}

TEST(FileManager, TheEmptyFileIsWrittenWholeAndReplacesALeftoverSidecar) {
  TempDir dir;
  // Left in place, this sidecar would lend its old information to the new, unrelated file.
  writeFile(dir / "._new", std::string("leftover"));
  ASSERT_TRUE(WriteEmptyFileAtomically((dir / "new").string()));
  EXPECT_EQ(std::filesystem::file_size(dir / "new"), 0u);
  EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"new"});
  // The parent folder doesn't exist and isn't created, so the call reports failure.
  EXPECT_FALSE(WriteEmptyFileAtomically((dir / "missing" / "new").string()));
  // Starts as true so that the false expected for a file must have been set by the call.
  bool isDirectory = true;
  EXPECT_TRUE(FileExistsAtPath((dir / "new").string(), &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(FileExistsAtPath(dir.path().string(), &isDirectory));
  EXPECT_TRUE(isDirectory);
}

}  // namespace
}  // namespace glyphmint::testing
