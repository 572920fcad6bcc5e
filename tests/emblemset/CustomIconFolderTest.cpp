// A custom icon on a folder: the invisible "Icon\r" file inside it carries
// the icns data, and the folder's own Finder flags (in its parent's
// sidecar) say that it has a custom icon.
#include <gtest/gtest.h>
#include <linux/magic.h>

#include "emblemset/Emblemset.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/ResourceManager.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// The carriage return is part of the file name, so listings and sidecar names below carry it too:
// "._Icon\r".
constexpr char kIconFile[] = "Icon\r";
// The bytes EF 80 8D are UTF-8 for U+F00D, a private-use character whose low byte, 0D, is the
// carriage return it stands in for.
constexpr char kMappedIconFile[] = "Icon\xEF\x80\x8D";

// Each test gets a fresh temporary directory with an empty folder in it. The folder has no sidecar
// at first, so any "._Pictures" found later was written by the call under test or by the test
// itself.
class CustomIconFolder : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(folder); }
  // Runs after the refusal tests as well, so a resource file left open on a failure path fails the
  // test that left it.
  void TearDown() override { EXPECT_EQ(CurResFile(), kResFileNotOpened); }

  // The order of these members matters: folder is built from dir, and set from icns, so each
  // source has to be declared first.
  TempDir dir;
  const fs::path folder = dir / "Pictures";
  // Kept beside the set so that tests can compare the stored resource with the exact bytes that
  // went in.
  const Bytes icns = makeIcnsData(2, /*withIcl8=*/true);
  std::unique_ptr<Emblemset> set = emblemsetOf(icns);
};

TEST_F(CustomIconFolder, TheIconFileIsInvisibleAndTheFolderSaysItHasAnIcon) {
  writeFile(folder / "photo.jpg", std::string("jpeg"));
  ASSERT_TRUE(set->setAsCustomIconForDirectory(folder.string()));

  const fs::path iconFile = folder / kIconFile;
  // An exact listing also shows that no temporary file stays behind and that the folder's other
  // files get no sidecar.
  EXPECT_EQ(folderListing(folder), (std::vector<std::string>{"._Icon\r", "Icon\r", "photo.jpg"}));
  EXPECT_EQ(fs::file_size(iconFile), 0u) << "the data fork stays empty";
  EXPECT_EQ(resourceBytes(iconFile, kIcns, kCustomIcon), icns);
  // The set has an icl8 element, but the compatibility resources are left out unless the second
  // argument asks for them.
  EXPECT_EQ(resourcesOf(iconFile).resourceCount(), 1u);
  const FileInfo iconInfo = finderInfoOf(iconFile);
  EXPECT_EQ(iconInfo.fileType, fourCC("icon"));
  EXPECT_EQ(iconInfo.fileCreator, fourCC("MACS"));
  // Equality, not a bit test: the custom-icon flag belongs to the folder and must not turn up on
  // the icon file.
  EXPECT_EQ(iconInfo.finderFlags, kIsInvisible);
  EXPECT_EQ(iconInfo.locationV, 0);
  EXPECT_EQ(iconInfo.locationH, 0);

  // The folder's own flags live in its parent, in ._Pictures.
  EXPECT_TRUE(fs::exists(dir / "._Pictures"));
  EXPECT_EQ(finderInfoOf(folder).finderFlags, kHasCustomIcon);
}

TEST_F(CustomIconFolder, AnExistingIconFileIsReplacedWithNothingOfItsOwnLeft) {
  // With the compatibility resources there are three to begin with, so the count of one further
  // down cannot come about by chance.
  ASSERT_TRUE(set->setAsCustomIconForDirectory(folder.string(), true));
  EXPECT_EQ(resourcesOf(folder / kIconFile).resourceCount(), 3u);

  // A Mac-made folder icon file with other Finder information.
  writeFile(folder / ("._" + std::string(kIconFile)),
            makeSidecar({{9, finderInfoBytes("icon", "MACS", 0x4000 | 0x0100 | 0x0001)},
                         {2, testing::makeFork({{"icns", -16455, {1, 2, 3}},
                                                {"ICN#", -16455, {4}},
                                                {"STR ", 1, {5}}})}}));
  const Bytes second = makeIcnsData(6);
  ASSERT_TRUE(emblemsetOf(second)->setAsCustomIconForDirectory(folder.string(), false));

  const fs::path iconFile = folder / kIconFile;
  const ResourceForkContents contents = resourcesOf(iconFile);
  EXPECT_EQ(contents.resourceCount(), 1u) << "the old file's other resources are gone with it";
  EXPECT_EQ(resourceBytes(iconFile, kIcns, kCustomIcon), second);
  // The hand-made sidecar had 0x4101. Only the invisible bit is left, so the flags are set afresh
  // and not merged with the old ones.
  EXPECT_EQ(finderInfoOf(iconFile).finderFlags, kIsInvisible);
  EXPECT_EQ(finderInfoOf(folder).finderFlags, kHasCustomIcon);
}

TEST_F(CustomIconFolder, TheFoldersOwnSidecarKeepsItsAttributesAndFlags) {
  const fs::path assets = dir / "Assets";
  fs::create_directory(assets);
  copySample("samples/ad-pack/._Assets", dir / "._Assets");
  // The flags sit at 0x3A: a 26-byte header and two 12-byte entry descriptors put the Finder
  // information at 0x32, and type and creator take its first 8 bytes.
  Bytes before = readFile(dir / "._Assets");
  // Give the folder a flag of its own, and "has been inited".
  StoreBE16(before.data() + 0x3A, 0x0100 | 0x0010);
  writeFile(dir / "._Assets", before);

  ASSERT_TRUE(set->setAsCustomIconForDirectory(assets.string()));
  const Bytes after = readFile(dir / "._Assets");
  // Must stop the test on failure, because the loop indexes both buffers by the size of one.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == 0x3A || i == 0x3B) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  // 0x0110 becomes 0x0410: the custom-icon bit comes in, "has been inited" goes out, and the
  // folder's own 0x0010 stays.
  EXPECT_EQ(testing::be16(after, 0x3A), 0x0400 | 0x0010);
}

TEST_F(CustomIconFolder, NotAFolderOrNothingThereChangesNothing) {
  writeFile(dir / "file", std::string("x"));
  const auto listing = folderListing(dir.path());
  EXPECT_FALSE(set->setAsCustomIconForDirectory((dir / "file").string()));
  EXPECT_FALSE(set->setAsCustomIconForDirectory((dir / "missing").string()));
  // An empty path is refused, not taken as the current directory.
  EXPECT_FALSE(set->setAsCustomIconForDirectory(""));
  EXPECT_EQ(folderListing(dir.path()), listing);
  EXPECT_TRUE(folderListing(folder).empty());
}

TEST_F(CustomIconFolder, AnIconFileThatCannotBeRemovedStopsEverything) {
  // A folder of that name is never deleted to make room.
  fs::create_directory(folder / kIconFile);
  // The content makes the directory impossible to remove with a plain, non-recursive delete, and
  // shows afterwards that nothing emptied it.
  writeFile(folder / kIconFile / "kept", std::string("x"));
  EXPECT_FALSE(set->setAsCustomIconForDirectory(folder.string()));
  EXPECT_TRUE(fs::exists(folder / kIconFile / "kept"));
  EXPECT_EQ(folderListing(folder), std::vector<std::string>{"Icon\r"});
  EXPECT_FALSE(fs::exists(dir / "._Pictures")) << "the folder's flags are not touched";
}

// Setting an icon touches two places, the icon file and the parent's sidecar. The sidecar has to
// prove readable before the old icon file is removed, or a failure would leave the folder with no
// icon.
TEST_F(CustomIconFolder, ABrokenFolderSidecarLeavesTheOldIconAsItWas) {
  ASSERT_TRUE(set->setAsCustomIconForDirectory(folder.string()));
  const auto oldIconFile = FileSnapshot::of(folder / kIconFile);
  const auto oldIconSidecar = FileSnapshot::of(folder / "._Icon\r");
  // The folder's own sidecar, damaged after the icon was set: not an
  // AppleDouble file any more.
  writeFile(dir / "._Pictures", Bytes(40, 0));
  const auto before = FileSnapshot::of(dir / "._Pictures");

  // A different icon, so that even a partly finished replacement would show in the comparisons.
  EXPECT_FALSE(emblemsetOf(makeIcnsData(7))->setAsCustomIconForDirectory(folder.string()));
  EXPECT_TRUE(FileSnapshot::of(dir / "._Pictures") == before);
  EXPECT_TRUE(FileSnapshot::of(folder / kIconFile) == oldIconFile);
  EXPECT_TRUE(FileSnapshot::of(folder / "._Icon\r") == oldIconSidecar);
  EXPECT_EQ(resourceBytes(folder / kIconFile, kIcns, kCustomIcon), icns);
  EXPECT_EQ(folderListing(folder), (std::vector<std::string>{"._Icon\r", "Icon\r"}));
}

TEST_F(CustomIconFolder, RelativePathsAndTrailingSlashes) {
  ScopedCurrentDirectory cwd(dir.path());
  // The trailing slash must not count as an empty last component: the sidecar is still
  // "._Pictures" beside the folder, which the absolute path on the next line confirms.
  ASSERT_TRUE(set->setAsCustomIconForDirectory("Pictures/"));
  EXPECT_EQ(finderInfoOf(folder).finderFlags, kHasCustomIcon);
  fs::create_directory(dir / "Other");
  // The sidecar has to be named after the folder the path ends in, Other, and lie in that folder's
  // parent.
  ASSERT_TRUE(set->setAsCustomIconForDirectory("./Pictures/../Other"));
  EXPECT_EQ(resourceBytes(dir / "Other" / kIconFile, kIcns, kCustomIcon), icns);
  EXPECT_EQ(finderInfoOf(dir / "Other").finderFlags, kHasCustomIcon);
}

TEST_F(CustomIconFolder, TheMappedNameCarriesTheSameIconAndSidecar) {
  ASSERT_TRUE(
      set->setAsCustomIconForDirectory(folder.string(), false, FolderIconFileNaming::mapped));
  EXPECT_EQ(folderListing(folder),
            (std::vector<std::string>{std::string("._") + kMappedIconFile, kMappedIconFile}));
  const fs::path iconFile = folder / kMappedIconFile;
  EXPECT_EQ(resourceBytes(iconFile, kIcns, kCustomIcon), icns);
  EXPECT_EQ(finderInfoOf(iconFile).fileType, fourCC("icon"));
  EXPECT_EQ(finderInfoOf(iconFile).finderFlags, kIsInvisible);
  EXPECT_EQ(finderInfoOf(folder).finderFlags, kHasCustomIcon);
  // The lookup has to find the icon file under the mapped name when no native one exists.
  EXPECT_EQ(FindFolderIconFile(folder.string()), iconFile.string());
}

TEST_F(CustomIconFolder, SettingLeavesOneIconFileWhateverNamesWereThere) {
  // Folder icon files under either name or both, made by hand (a Mac's copy
  // beside one of ours), then an icon set under each naming.
  const std::vector<std::vector<std::string>> before = {
      {}, {kIconFile}, {kMappedIconFile}, {kIconFile, kMappedIconFile}};
  // Every naming is tried on each of the four starting states, which makes twelve rounds.
  const struct {
    FolderIconFileNaming naming;
    const char* name;
  } namings[] = {{FolderIconFileNaming::native, kIconFile},
                 {FolderIconFileNaming::mapped, kMappedIconFile},
                 {FolderIconFileNaming::automatic, kIconFile}};  // the test folder is not FAT
  for (const auto& names : before) {
    for (const auto& n : namings) {
      SCOPED_TRACE(::testing::Message() << names.size() << " before, making " << n.name);
      // Only the folder is reset. The sidecar in its parent stays from round to round, so later
      // rounds set the icon on a folder already flagged as having one.
      fs::remove_all(folder);
      fs::create_directory(folder);
      for (const std::string& name : names) {
        writeFile(folder / name, std::string());
        writeFile(folder / ("._" + name),
                  makeSidecar({{9, finderInfoBytes("icon", "MACS", 0x4000)},
                               {2, testing::makeFork({{"icns", -16455, {9, 9}}})}}));
      }
      ASSERT_TRUE(set->setAsCustomIconForDirectory(folder.string(), false, n.naming));
      // Exactly one pair may remain: an icon file under the other name, or its sidecar alone,
      // would make the listing longer.
      EXPECT_EQ(folderListing(folder),
                (std::vector<std::string>{std::string("._") + n.name, n.name}));
      // Tells the new icon from the hand-made {9, 9} when the old file had the same name.
      EXPECT_EQ(resourceBytes(folder / n.name, kIcns, kCustomIcon), icns);
    }
  }
}

TEST(FolderIconFileNames, MappedWhereAMacCannotStoreAControlCharacter) {
  const struct {
    std::int64_t fsType;
    // Needed besides the number because FUSE file systems share one: "fuseblk" is mapped while
    // "fuse.sshfs" is not.
    const char* mountType;
    bool mapped;
  } cases[] = {
      {MSDOS_SUPER_MAGIC, "vfat", true},
      {EXFAT_SUPER_MAGIC, "exfat", true},
      {0x5346544E, "ntfs3", true},
      {CIFS_SUPER_MAGIC, "cifs", true},
      {SMB2_SUPER_MAGIC, "smb3", true},
      {FUSE_SUPER_MAGIC, "fuseblk", true},
      {FUSE_SUPER_MAGIC, "fuse.sshfs", false},
      {EXT4_SUPER_MAGIC, "ext4", false},
      {BTRFS_SUPER_MAGIC, "btrfs", false},
      {TMPFS_MAGIC, "tmpfs", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemUsesMappedNames(c.fsType, c.mountType), c.mapped) << c.mountType;
  }
}

}  // namespace
}  // namespace glyphmint::testing
