// Taking a folder's custom icon away: the folder icon file goes under either
// name with its sidecar, the folder's flags are cleared, and nothing else of
// the folder or its sidecar changes.
#include <gtest/gtest.h>

#include "emblemset/Emblemset.h"
#include "platform/files/ResourceManager.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kMappedIconFile[] = "Icon\xEF\x80\x8D";

class CustomIconFolderRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder);
    writeFile(folder / "photo.jpg", std::string("jpeg"));
    writeFile(folder / "._photo.jpg", makeSidecar({{9, finderInfoBytes("JPEG", "prvw", 0)},
                                                   {2, makeFork({{"STR ", 1, {1}}})}}));
  }
  void TearDown() override { EXPECT_EQ(CurResFile(), kResFileNotOpened); }

  TempDir dir;
  const fs::path folder = dir / "Assets";
};

TEST_F(CustomIconFolderRemoval, BothIconFilesGoAndTheFoldersSidecarKeepsEveryOtherByte) {
  // A folder sidecar written by macOS (extended attributes after the Finder
  // information), an icon set by us, and a Mac's copy under the other name.
  copySample("samples/ad-pack/._Assets", dir / "._Assets");
  const Bytes original = readFile(dir / "._Assets");
  ASSERT_TRUE(
      emblemsetOf(makeIcnsData(3))
          ->setAsCustomIconForDirectory(folder.string(), true, FolderIconFileNaming::native));
  writeFile(folder / kMappedIconFile, std::string());
  writeFile(folder / (std::string("._") + kMappedIconFile),
            makeSidecar({{9, finderInfoBytes("icon", "MACS", 0x4000)},
                         {2, makeFork({{"icns", -16455, {1, 2}}})}}));
  const auto photo = FileSnapshot::of(folder / "._photo.jpg");

  ASSERT_TRUE(Emblemset::removeCustomIconFromDirectory(folder.string()));
  EXPECT_EQ(folderListing(folder), (std::vector<std::string>{"._photo.jpg", "photo.jpg"}));
  EXPECT_TRUE(FileSnapshot::of(folder / "._photo.jpg") == photo);
  EXPECT_EQ(readFile(dir / "._Assets"), original) << "only the flags had changed, and back";
}

TEST_F(CustomIconFolderRemoval, OtherFinderFlagsStayAndAnIconlessFolderGainsNoSidecar) {
  const std::string_view none("\0\0\0\0", 4);
  writeFile(dir / "._Assets",
            makeSidecar({{9, finderInfoBytes(none, none, 0x0400 | 0x0100 | 0x0010)}, {2, {}}}));
  ASSERT_TRUE(Emblemset::removeCustomIconFromDirectory(folder.string()));
  EXPECT_EQ(finderInfoOf(folder).finderFlags, 0x0010);

  fs::remove(dir / "._Assets");
  ASSERT_TRUE(Emblemset::removeCustomIconFromDirectory(folder.string()));
  EXPECT_FALSE(fs::exists(dir / "._Assets"));
}

TEST_F(CustomIconFolderRemoval, ALeftoverIconSidecarGoesToo) {
  writeFile(folder / (std::string("._") + kMappedIconFile),
            makeSidecar({{9, finderInfoBytes("icon", "MACS", 0x4000)},
                         {2, makeFork({{"icns", -16455, {1}}})}}));
  ASSERT_TRUE(Emblemset::removeCustomIconFromDirectory(folder.string()));
  EXPECT_EQ(folderListing(folder), (std::vector<std::string>{"._photo.jpg", "photo.jpg"}));
}

TEST_F(CustomIconFolderRemoval, WhatIsNotAFolderWithAReadableSidecarIsLeftAlone) {
  ASSERT_TRUE(emblemsetOf(makeIcnsData(2))->setAsCustomIconForDirectory(folder.string()));
  const auto listing = folderListing(folder);

  // A file is not a folder, and a folder is not a file.
  EXPECT_FALSE(Emblemset::removeCustomIconFromDirectory((folder / "photo.jpg").string()));
  EXPECT_FALSE(Emblemset::removeCustomIconFromDirectory((dir / "missing").string()));
  EXPECT_FALSE(Emblemset::removeCustomIconFromFile(folder.string()));
  EXPECT_EQ(folderListing(folder), listing);
  EXPECT_EQ(finderInfoOf(folder).finderFlags, kHasCustomIcon);

  // A damaged folder sidecar stops the removal before the icon file goes.
  writeFile(dir / "._Assets", Bytes(40, 0));
  EXPECT_FALSE(Emblemset::removeCustomIconFromDirectory(folder.string()));
  EXPECT_EQ(folderListing(folder), listing);
}

}  // namespace
}  // namespace glyphmint::testing
