// From a path to a file reference, creating an empty file on request.
#include <gtest/gtest.h>

#include "emblemset/FSRefFromPath.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

TEST(FSRefFromPath, AnExistingItemIsNeverWritten) {
  TempDir dir;
  writeFile(dir / "f", std::string("contents"));
  // Taken before the loop, so one comparison at the end covers both calls, including the one with
  // create set to true.
  const auto before = FileSnapshot::of(dir / "f");
  for (bool create : {false, true}) {
    FSRef ref;
    ASSERT_TRUE(getFSRef((dir / "f").string(), &ref, create));
    EXPECT_EQ(ref.inode, before.inode);
    EXPECT_FALSE(ref.isDirectory);
  }
  EXPECT_TRUE(FileSnapshot::of(dir / "f") == before);

  FSRef folder;
  ASSERT_TRUE(getFSRef(dir.path().string(), &folder, false));
  EXPECT_TRUE(folder.isDirectory);
}

TEST(FSRefFromPath, AMissingFileIsMadeOnlyWhenAskedAndWhereItCanBe) {
  TempDir dir;
  FSRef ref;
  // A marker value: a failed lookup must leave the caller's reference unchanged.
  ref.path = "untouched";
  EXPECT_FALSE(getFSRef((dir / "f").string(), &ref, false));
  EXPECT_EQ(ref.path, "untouched");
  // The create flag makes the file only, not a folder missing above it.
  EXPECT_FALSE(getFSRef((dir / "missing" / "f").string(), &ref, true));
  EXPECT_FALSE(getFSRef("", &ref, true));
  EXPECT_TRUE(folderListing(dir.path()).empty());

  ASSERT_TRUE(getFSRef((dir / "f").string(), &ref, true));
  EXPECT_EQ(fs::file_size(dir / "f"), 0u);
  // The stored path is canonical, with links resolved, so it may differ from the path passed in if
  // the temporary folder lies behind a link.
  EXPECT_EQ(ref.path, fs::canonical(dir / "f").string());
  EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"f"}) << "no temporary file left";
}

TEST(FSRefFromPath, ABareNameIsInTheCurrentFolder) {
  TempDir dir;
  ScopedCurrentDirectory cwd(dir.path());
  FSRef ref;
  // The name has no folder part and ends in a carriage return, which must be kept as an ordinary
  // character.
  ASSERT_TRUE(getFSRef("Icon\r", &ref, true));
  EXPECT_EQ(ref.path, fs::canonical(dir.path()).string() + "/Icon\r");
  EXPECT_TRUE(fs::exists(dir / "Icon\r"));
}

}  // namespace
}  // namespace glyphmint::testing
