// Taking a file's custom icon away again.
#include <gtest/gtest.h>

#include <cstring>

#include "emblemset/Emblemset.h"
#include "platform/files/ResourceManager.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

class CustomIconRemoval : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(CurResFile(), kResFileNotOpened); }
  TempDir dir;
};

TEST_F(CustomIconRemoval, TheIconGoesTheCompatibilityResourcesStay) {
  const fs::path file = dir / "f.icns";
  writeFile(file, std::string());
  writeFile(dir / "._f.icns", makeSidecar({{9, finderInfoBytes("icns", "GMnt", 0x0020)}, {2, {}}}));
  ASSERT_TRUE(emblemsetOf(makeIcnsData(3, true))->setAsCustomIconForFile(file.string(), true));
  ASSERT_EQ(resourcesOf(file).resourceCount(), 3u);

  ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
  EXPECT_FALSE(resourceBytes(file, kIcns, kCustomIcon));
  EXPECT_TRUE(resourceBytes(file, fourCC("icl8"), kCustomIcon));
  EXPECT_TRUE(resourceBytes(file, fourCC("ICN#"), kCustomIcon));
  const FileInfo info = finderInfoOf(file);
  EXPECT_EQ(info.finderFlags, 0x0020);
  EXPECT_EQ(info.fileType, fourCC("icns"));
}

TEST_F(CustomIconRemoval, WithoutAnIconResourceTheFlagsAreClearedAllTheSame) {
  const fs::path file = dir / "f";
  writeFile(file, std::string());
  writeFile(dir / "._f",
            makeSidecar({{9, finderInfoBytes("TEXT", "ttxt", 0x0400 | 0x0100 | 0x4000)},
                         {2, makeFork({{"TEXT", 128, {1, 2}}})}}));
  ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
  EXPECT_EQ(finderInfoOf(file).finderFlags, 0x4000);
  EXPECT_EQ(resourcesOf(file).resourceCount(), 1u);
}

TEST_F(CustomIconRemoval, AForkThatCannotBeOpenedLeavesTheFlagsSet) {
  const fs::path file = dir / "f";
  writeFile(file, std::string());
  writeFile(dir / "._f", testing::readFile(testing::testDataPath("samples/cp2/._GSHK")));
  const auto before = FileSnapshot::of(dir / "._f");
  EXPECT_FALSE(Emblemset::removeCustomIconFromFile(file.string()));
  EXPECT_TRUE(FileSnapshot::of(dir / "._f") == before);
}

// No fork at all: no icon to take away, and a custom-icon flag left without
// one is cleared.
TEST_F(CustomIconRemoval, AStrayFlagWithoutAForkIsCleared) {
  const fs::path file = dir / "f";
  writeFile(file, std::string());
  writeFile(dir / "._f", makeSidecar({{9, finderInfoBytes("TEXT", "ttxt", 0x0400)}, {2, {}}}));
  EXPECT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
  EXPECT_EQ(finderInfoOf(file).finderFlags, 0);
  EXPECT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
}

TEST_F(CustomIconRemoval, AMissingPathCreatesNothing) {
  EXPECT_FALSE(Emblemset::removeCustomIconFromFile((dir / "missing").string()));
  EXPECT_TRUE(folderListing(dir.path()).empty());
}

TEST_F(CustomIconRemoval, ABareNameIsTakenInTheCurrentFolder) {
  writeFile(dir / "here", std::string());
  ASSERT_TRUE(emblemsetOf(makeIcnsData())->setAsCustomIconForFile((dir / "here").string()));
  ScopedCurrentDirectory cwd(dir.path());
  ASSERT_TRUE(Emblemset::removeCustomIconFromFile("here"));
  EXPECT_EQ(finderInfoOf(dir / "here").finderFlags, 0);
  // The file had no fork before it got its icon, and has none again (an
  // emptied sidecar is removed, so there may be no sidecar at all).
  const auto sidecar = testing::sidecarOf(dir / "here");
  EXPECT_TRUE(!sidecar || sidecar->resourceFork().empty());
}

// Setting an icon and taking it away again gives back the sidecar that macOS
// made, byte for byte: a fork of foreign resources in the order and with the
// leftovers of the Resource Manager that wrote it, the tagged empty fork that
// macOS hides, and a fork of no bytes at all.
TEST_F(CustomIconRemoval, SettingThenRemovingGivesBackWhatMacOSMade) {
  const char* samples[] = {"samples/cp2/._gshk.docs", "samples/cp2/._Release.Notes",
                           "samples/ad-kernel/._icon.icns", "samples/ad-pack/._effect.ehproj",
                           "samples/cp2/._Installer Disk 1.image"};
  for (const char* sample : samples) {
    SCOPED_TRACE(sample);
    const fs::path file = dir / "f";
    writeFile(file, std::string("data"));
    copySample(sample, dir / "._f");
    const Bytes original = testing::readFile(dir / "._f");

    ASSERT_TRUE(emblemsetOf(makeIcnsData(2, true))->setAsCustomIconForFile(file.string()));
    ASSERT_NE(testing::readFile(dir / "._f"), original);
    ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
    EXPECT_EQ(testing::readFile(dir / "._f"), original);
  }
}

// A fork whose last resource goes is left as macOS leaves an empty one:
// without bytes when it was made here, else in the tagged form; never as
// the untagged empty form, which a Mac shows as an empty resource fork.
TEST_F(CustomIconRemoval, TheLastResourceOutLeavesTheForkAsMacOSLeavesAnEmptyOne) {
  Bytes classic = makeFork({{"icns", -16455, {1, 2, 3}}});
  std::memcpy(classic.data() + 16, "ResEdit scratch", 15);  // a classic writer's leftovers
  const struct {
    const char* label;
    Bytes fork;
    Bytes expected;
  } cases[] = {
      {"made here", makeFork({{"icns", -16455, {1, 2, 3}}}), {}},
      {"made by a classic Mac", classic, TaggedEmptyResourceFork()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir / "f";
    writeFile(file, std::string());
    writeFile(dir / "._f",
              makeSidecar({{9, finderInfoBytes("TEXT", "ttxt", 0x0400)}, {2, c.fork}}));
    ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
    const auto sidecar = testing::sidecarOf(file);
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(Bytes(sidecar->resourceFork().begin(), sidecar->resourceFork().end()), c.expected);
  }
}

}  // namespace
}  // namespace glyphmint::testing
