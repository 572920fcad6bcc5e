/*
 * Makes references to items in a temporary folder and checks what they record: a normal absolute
 * path, an inode and whether the item is a folder. Several tests then change the disk behind a
 * reference, because validation and notification must look at the item as it is now and not at
 * what was recorded. Failures are told apart by code: fnfErr for an item that cannot be reached,
 * paramErr for an argument that names nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files/FSRef.h"
#include "platform/files/Notification.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

TEST(FSRef, NamesTheItemByNormalAbsolutePathAndInode) {
  TempDir dir;
  // The comparisons below are on whole strings, so the base must already be free of links, as the
  // current folder's path is.
  const std::string base = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directory(dir / "sub");
  writeFile(dir / "sub" / "a.icns", std::string("x"));
  struct stat st;
  ASSERT_EQ(stat((dir / "sub" / "a.icns").c_str(), &st), 0);

  // Declared after `dir` and so destroyed before it: the process has left the folder when the
  // destructor of `dir` runs.
  ScopedCurrentDirectory cwd(base);
  for (const char* path : {"sub/a.icns", "./sub/../sub/a.icns", "sub//a.icns"}) {
    SCOPED_TRACE(path);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(path, &ref), noErr);
    EXPECT_EQ(ref.path, base + "/sub/a.icns");
    EXPECT_EQ(ref.inode, st.st_ino);
    EXPECT_FALSE(ref.isDirectory);
    EXPECT_EQ(FSRefValidate(ref), noErr);
    EXPECT_EQ(FSRefName(ref), "a.icns");
  }
  FSRef folder;
  ASSERT_EQ(FSPathMakeRef("sub/", &folder), noErr);
  EXPECT_EQ(folder.path, base + "/sub");
  EXPECT_TRUE(folder.isDirectory);
}

TEST(FSRef, MissingItemsAndDanglingLinksGiveNoReference) {
  TempDir dir;
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  FSRef ref;
  // A marker: none of the three failing calls below may write to the reference.
  ref.path = "untouched";
  EXPECT_EQ(FSPathMakeRef((dir / "missing").string(), &ref), fnfErr);
  EXPECT_EQ(FSPathMakeRef((dir / "dangling").string(), &ref), fnfErr);
  EXPECT_EQ(FSPathMakeRef("", &ref), paramErr);
  EXPECT_EQ(ref.path, "untouched");
  EXPECT_EQ(FSRefValidate(FSRef{}), paramErr);
}

TEST(FSRef, FollowsALinkInTheLastComponentToTheItemItself) {
  TempDir dir;
  const std::string base = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink("real", dir / "link");
  // Both targets are relative, so each is resolved against the folder holding the link: link2
  // gives link, which gives real.
  std::filesystem::create_symlink("link", dir / "link2");  // a chain of two
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(base + "/link2", &ref), noErr);
  EXPECT_EQ(ref.path, base + "/real");
  EXPECT_TRUE(ref.isDirectory);

  // Links that go round for ever end.
  std::filesystem::create_symlink("loop", dir / "loop");
  EXPECT_EQ(FSPathMakeRef(base + "/loop", &ref), fnfErr);
}

TEST(FSRef, AnItemReplacedSinceIsNoLongerTheOneReferredTo) {
  TempDir dir;
  writeFile(dir / "f", std::string("old"));
  writeFile(dir / "other", std::string("new"));
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef((dir / "f").string(), &ref), noErr);
  // Both files existed at once, so their inodes differ. The path still leads to a file, and only
  // the inode shows that it is another one.
  std::filesystem::rename(dir / "other", dir / "f");
  EXPECT_EQ(FSRefValidate(ref), fnfErr);
  std::filesystem::remove(dir / "f");
  EXPECT_EQ(FSRefValidate(ref), fnfErr);
}

TEST(FSRef, ParentOfAnItemAndOfTheRoot) {
  TempDir dir;
  const std::string base = std::filesystem::canonical(dir.path()).string();
  writeFile(dir / "f", std::string());
  FSRef ref, parent;
  ASSERT_EQ(FSPathMakeRef(base + "/f", &ref), noErr);
  ASSERT_EQ(FSRefMakeParent(ref, &parent), noErr);
  EXPECT_EQ(parent.path, base);
  EXPECT_TRUE(parent.isDirectory);

  FSRef root;
  ASSERT_EQ(FSPathMakeRef("/", &root), noErr);
  EXPECT_EQ(root.path, "/");
  EXPECT_EQ(FSRefMakeParent(root, &parent), fnfErr);
  // The root has an empty name here, while LastPathComponent gives "/" for the same path.
  EXPECT_EQ(FSRefName(root), "");
}

TEST(FNNotify, SucceedsForAnExistingFolderOnly) {
  TempDir dir;
  writeFile(dir / "f", std::string());
  FSRef folder, file;
  ASSERT_EQ(FSPathMakeRef(dir.path().string(), &folder), noErr);
  ASSERT_EQ(FSPathMakeRef((dir / "f").string(), &file), noErr);
  EXPECT_EQ(FNNotify(folder, kFNDirectoryModifiedMessage, kNilOptions), noErr);
  EXPECT_EQ(FNNotify(folder, 2, kNilOptions), paramErr);
  EXPECT_EQ(FNNotify(file, kFNDirectoryModifiedMessage, kNilOptions), fnfErr);
  std::filesystem::create_directory(dir / "gone");
  FSRef gone;
  // Made while the folder exists, so the reference still says isDirectory when the notification is
  // refused.
  ASSERT_EQ(FSPathMakeRef((dir / "gone").string(), &gone), noErr);
  std::filesystem::remove(dir / "gone");
  EXPECT_EQ(FNNotify(gone, kFNDirectoryModifiedMessage, kNilOptions), fnfErr);
}

}  // namespace
}  // namespace glyphmint::testing
