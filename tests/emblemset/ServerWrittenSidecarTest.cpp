// Sidecars that Samba wrote ("Netatalk" filler) and that end before the
// entries they list: read as Samba reads them, and written back whole.
#include <gtest/gtest.h>

#include "emblemset/Emblemset.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/ServerFinderInfo.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// A sidecar header in Samba's layout (Finder information at 0x32, the fork
// at 0x52) with the entry lengths given, cut to `size` bytes.
Bytes sambaHeader(std::uint32_t forkOffset, std::uint32_t forkLength, std::size_t size,
                  const char* filler = "Netatalk        ") {
  Bytes bytes(std::max<std::size_t>(size, 0x52), 0);
  StoreBE32(bytes.data(), kAppleDoubleMagic);
  StoreBE32(bytes.data() + 4, kAppleDoubleVersion);
  std::memcpy(bytes.data() + 8, filler, 16);
  StoreBE16(bytes.data() + 24, 2);
  const std::uint32_t entries[][3] = {{9, 0x32, 32}, {2, forkOffset, forkLength}};
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t f = 0; f < 3; ++f)
      StoreBE32(bytes.data() + 26 + 12 * i + 4 * f, entries[i][f]);
  }
  const Bytes info = finderInfoBytes("\0\0\0\0", "\0\0\0\0", kHasBeenInited);
  std::copy(info.begin(), info.end(), bytes.begin() + 0x32);
  bytes.resize(size);
  return bytes;
}

struct Case {
  const char* label;
  Bytes sidecar;
  std::uint16_t flagsRead;  // the Finder flags read from it
};

std::vector<Case> sambaCases() {
  return {
      {"header only", sambaHeader(0x52, 0, 0x32), 0},
      {"fork entry past the end", sambaHeader(0x52, 286, 0x52), kHasBeenInited},
      {"fork offset past the end", sambaHeader(0x1000, 0, 0x52), kHasBeenInited},
      {"fork cut short", sambaHeader(0x52, 0x200, 0x60), kHasBeenInited},
  };
}

TEST(ServerWrittenSidecar, ReadAsSambaReadsIt) {
  for (const Case& c : sambaCases()) {
    SCOPED_TRACE(c.label);
    AppleDoubleFile file;
    ASSERT_EQ(ParseAppleDouble(c.sidecar, &file), AppleDoubleStatus::kOk);
    EXPECT_EQ(LoadBE16(file.finderInfo().data() + 8), c.flagsRead);
    const std::size_t there = c.sidecar.size() > 0x52 ? c.sidecar.size() - 0x52 : 0;
    EXPECT_EQ(file.resourceFork().size(), there);
  }
  // The same bytes from any other writer stay damaged.
  AppleDoubleFile file;
  EXPECT_EQ(ParseAppleDouble(sambaHeader(0x52, 286, 0x52, "Mac OS X        "), &file),
            AppleDoubleStatus::kEntryPastEnd);
  EXPECT_EQ(ParseAppleDouble(sambaHeader(0x52, 0, 0x32, "Mac OS X        "), &file),
            AppleDoubleStatus::kEntryPastEnd);
  // A server's own copy in this layout must hold its 32 bytes itself.
  EXPECT_EQ(NetatalkFinderInfoOffset(sambaHeader(0x52, 0, 0x52)), 0x32u);
  EXPECT_FALSE(NetatalkFinderInfoOffset(sambaHeader(0x52, 0, 0x40)));
}

TEST(ServerWrittenSidecar, FoldersAndFilesWithSuchSidecarsTakeAnIconAndGiveItBack) {
  const Bytes icns = makeIcnsData(8);
  for (const Case& c : sambaCases()) {
    if (std::string(c.label) == "fork cut short") continue;  // a fork of garbage: see below
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path folder = dir / "Holiday";
    const fs::path file = dir / "notes.txt";
    fs::create_directory(folder);
    writeFile(file, std::string("notes"));
    writeFile(dir / "._Holiday", c.sidecar);
    writeFile(dir / "._notes.txt", c.sidecar);

    ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForDirectory(folder.string()));
    ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForFile(file.string()));
    for (const fs::path& item : {folder, file}) {
      SCOPED_TRACE(item.filename().string());
      EXPECT_TRUE(Emblemset::hasCustomIcon(item.string()));
      // Written back whole: every entry inside the file again.
      const Bytes written = readFile(AppleDoublePathFor(item.string()));
      AppleDoubleFile reread;
      ASSERT_EQ(ParseAppleDouble(written, &reread), AppleDoubleStatus::kOk);
      for (const AppleDoubleEntry& e : reread.entries) {
        EXPECT_LE(std::size_t(e.offset) + e.length, written.size());
      }
    }
    EXPECT_EQ(testing::resourceBytes(file, testing::kIcns, testing::kCustomIcon), icns);

    ASSERT_TRUE(Emblemset::removeCustomIconFromDirectory(folder.string()));
    ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
    EXPECT_FALSE(Emblemset::hasCustomIcon(folder.string()));
    EXPECT_FALSE(Emblemset::hasCustomIcon(file.string()));
    EXPECT_TRUE(ExistingFolderIconFiles(folder.string()).empty());
  }
}

TEST(ServerWrittenSidecar, AForkCutShortIsNotTakenForAnEmptyOne) {
  // What is there of the fork is no resource fork: setting an icon on the
  // file fails and changes nothing, rather than drop what the fork held.
  TempDir dir;
  const fs::path file = dir / "notes.txt";
  writeFile(file, std::string("notes"));
  const Bytes sidecar = sambaHeader(0x52, 0x200, 0x60);
  writeFile(dir / "._notes.txt", sidecar);
  EXPECT_FALSE(emblemsetOf(makeIcnsData(1))->setAsCustomIconForFile(file.string()));
  EXPECT_EQ(readFile(dir / "._notes.txt"), sidecar);
  EXPECT_EQ(testing::folderListing(dir.path()),
            (std::vector<std::string>{"._notes.txt", "notes.txt"}));
}

}  // namespace
}  // namespace glyphmint::testing
