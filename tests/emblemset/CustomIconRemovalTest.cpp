// Taking a file's custom icon away again.
#include <gtest/gtest.h>

#include "emblemset/Emblemset.h"
#include "platform/files/ResourceManager.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::copySample;
using testing::emblemsetOf;
using testing::FileSnapshot;
using testing::finderInfoBytes;
using testing::finderInfoOf;
using testing::folderListing;
using testing::kCustomIcon;
using testing::kIcns;
using testing::makeFork;
using testing::makeIcnsData;
using testing::makeSidecar;
using testing::resourceBytes;
using testing::resourcesOf;
using testing::ScopedCurrentDirectory;
using testing::TempDir;
using testing::writeFile;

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
  struct Case {
    const char* label;
    Bytes sidecar;
  } cases[] = {
      {"no fork", makeSidecar({{9, finderInfoBytes("TEXT", "ttxt", 0x0400)}, {2, {}}})},
      {"Apple IIgs fork", testing::readFile(testing::testDataPath("samples/cp2/._GSHK"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir / "f";
    writeFile(file, std::string());
    writeFile(dir / "._f", c.sidecar);
    const auto before = FileSnapshot::of(dir / "._f");
    EXPECT_FALSE(Emblemset::removeCustomIconFromFile(file.string()));
    EXPECT_TRUE(FileSnapshot::of(dir / "._f") == before);
  }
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
  EXPECT_EQ(resourcesOf(dir / "here").resourceCount(), 0u);
}

}  // namespace
}  // namespace glyphmint
