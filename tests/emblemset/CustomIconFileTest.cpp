// A custom icon on a file: the icns data in the resource fork of the file's
// sidecar, the Finder flags, the modification date, and what happens to
// sidecars that macOS and others wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/files/FSRef.h"
#include "platform/files/FileManager.h"
#include "platform/files/ResourceManager.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/memory/HandleAllocationFailure.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// A failed ASSERT_TRUE returns only from this helper: the failure is recorded, but the calling
// test runs on.
void setDate(const fs::path& path, timespec date) {
  ASSERT_TRUE(SetModificationDate(path.string(), date));
}

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
// With no date to read, the failure is recorded and the caller gets a zero date to compare.
timespec dateOf(const fs::path& path) {
  auto date = GetModificationDate(path.string());
  EXPECT_TRUE(date);
  return date.value_or(timespec{});
}

// Each test gets a fresh folder and a fresh icon set, so nothing one test stores can reach the
// next.
class CustomIconFile : public ::testing::Test {
 protected:
  // Whatever the outcome, no operation returns with a resource file open.
  void TearDown() override { EXPECT_EQ(CurResFile(), kResFileNotOpened); }

  TempDir dir;
  // The first argument seeds the patterns in the data, so sets made with different numbers can be
  // told apart by their bytes.
  const Bytes icns = makeIcnsData(1, /*withIcl8=*/true);
  // Must stay below `icns`: members are initialized in the order they are declared, and this one
  // reads it.
  std::unique_ptr<Emblemset> set = emblemsetOf(icns);
};

TEST_F(CustomIconFile, StoresTheIcnsDataAndChangesExactlyTwoFlagsKeepingTheDate) {
  const fs::path file = dir / "out.icns";
  writeFile(file, icns);
  // Finder information with other flags set, "has been inited" among them.
  writeFile(dir / "._out.icns",
            makeSidecar({{9, finderInfoBytes("icns", "GMnt", 0x0100 | 0x0020 | 0x8000)}, {2, {}}}));
  // The nanoseconds are not round on purpose: a date put back in whole seconds or microseconds
  // would fail the check below.
  const timespec date{1600000000, 987654321};
  // Set only after the data is written, since writing the file would give it the current date.
  setDate(file, date);

  ASSERT_TRUE(set->setAsCustomIconForFile(file.string()));

  EXPECT_EQ(resourceBytes(file, kIcns, kCustomIcon), icns);
  const FileInfo info = finderInfoOf(file);
  // 0x8120 went in and 0x8420 comes out: 0x0400 is switched on, 0x0100 is switched off, and 0x0020
  // and 0x8000 stay.
  EXPECT_EQ(info.finderFlags, 0x0400 | 0x0020 | 0x8000);
  EXPECT_EQ(info.fileType, fourCC("icns"));
  EXPECT_EQ(info.fileCreator, fourCC("GMnt"));
  EXPECT_EQ(dateOf(file).tv_sec, date.tv_sec);
  EXPECT_EQ(dateOf(file).tv_nsec, date.tv_nsec);
  EXPECT_EQ(readFile(file), icns) << "the data fork is not touched";
  EXPECT_EQ(set->emblemsetData().size(), icns.size()) << "the icon set keeps its own data";
  // The exact listing also catches a temporary file left beside the two.
  EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"._out.icns", "out.icns"}));
}

TEST_F(CustomIconFile, AFileWithNoSidecarGetsTheTwoEntryLayout) {
  const fs::path file = dir / "plain.icns";
  writeFile(file, icns);
  ASSERT_TRUE(set->setAsCustomIconForFile(file.string()));
  const Bytes sidecar = readFile(dir / "._plain.icns");
  // The header is 26 bytes with the entry count at 24, then come 12-byte descriptors of ID, offset
  // and length. Two of them end at 26 + 24 = 50 = 0x32, where the Finder information starts; its
  // 32 bytes put the fork at 0x52. The offset fields lie at 26 + 4 = 30 and 38 + 4 = 42, and the
  // flags word at 0x32 + 8 = 0x3A.
  EXPECT_EQ(testing::be32(sidecar, 0), kAppleDoubleMagic);
  EXPECT_EQ(testing::be16(sidecar, 24), 2);
  EXPECT_EQ(testing::be32(sidecar, 30), 0x32u);
  EXPECT_EQ(testing::be32(sidecar, 42), 0x52u);
  EXPECT_EQ(testing::be16(sidecar, 0x3A), 0x0400);
  // The set holds icl8 and ICN# too, but they are stored only when the call asks for compatibility
  // resources.
  EXPECT_EQ(resourcesOf(file).resourceCount(), 1u);
}

TEST_F(CustomIconFile, AttachedTwiceTheFileHoldsOneIconTheNewOne) {
  const fs::path file = dir / "f";
  writeFile(file, std::string("x"));
  ASSERT_TRUE(set->setAsCustomIconForFile(file.string()));
  const Bytes second = makeIcnsData(9);
  ASSERT_TRUE(emblemsetOf(second)->setAsCustomIconForFile(file.string()));
  const ResourceForkContents contents = resourcesOf(file);
  // Counted as well as read, because a lookup by type and ID yields one resource and would not
  // reveal a second under the same ID.
  EXPECT_EQ(countOf(contents, kIcns, kCustomIcon), 1u);
  EXPECT_EQ(resourceBytes(file, kIcns, kCustomIcon), second);
  EXPECT_EQ(finderInfoOf(file).finderFlags, 0x0400);
}

TEST_F(CustomIconFile, CompatibilityResourcesComeFromTheSetsOwnElements) {
  const fs::path file = dir / "f";
  writeFile(file, std::string());
  ASSERT_TRUE(set->setAsCustomIconForFile(file.string(), true));

  for (OSType type : {fourCC("icl8"), fourCC("ICN#")}) {
    SCOPED_TRACE(fourCCString(type));
    Handle raw = NewHandle(0);
    // The expected bytes are taken from the set itself, so the test does not depend on how the
    // elements are laid out inside the icns data.
    ASSERT_EQ(GetEmblemsetData(set->emblemsetData(), type, raw), noErr);
    EXPECT_EQ(resourceBytes(file, type, kCustomIcon),
              Bytes(raw.bytes().begin(), raw.bytes().end()));
  }
  // The set has no 16-pixel elements: those are left out, and that is no failure.
  EXPECT_FALSE(resourceBytes(file, fourCC("ics8"), kCustomIcon));
  EXPECT_FALSE(resourceBytes(file, fourCC("ics#"), kCustomIcon));
  // The three are icns, icl8 and ICN#.
  EXPECT_EQ(resourcesOf(file).resourceCount(), 3u);

  // Without compatibility the ones already there stay; with it again, a new
  // set's elements take their places rather than piling up.
  ASSERT_TRUE(emblemsetOf(makeIcnsData(5))->setAsCustomIconForFile(file.string(), false));
  // The icns resource was replaced in place; the icl8 and ICN# still come from the first set.
  EXPECT_EQ(resourcesOf(file).resourceCount(), 3u);
  const Bytes third = makeIcnsData(7);
  ASSERT_TRUE(emblemsetOf(third)->setAsCustomIconForFile(file.string(), true));
  const ResourceForkContents contents = resourcesOf(file);
  // A second ICN# added beside the old one would make this four.
  EXPECT_EQ(contents.resourceCount(), 3u);
  EXPECT_EQ(countOf(contents, fourCC("ICN#"), kCustomIcon), 1u);
  // The 7 is the seed of the third set, so neither the first set's ICN# nor one from the set
  // before would pass. An ICN# is a 32 by 32 one-bit icon and its mask, 128 + 128 = 256 bytes.
  EXPECT_EQ(resourceBytes(file, fourCC("ICN#"), kCustomIcon), testing::patternBytes(256, 7));
}

TEST_F(CustomIconFile, APathWhereNothingExistsGetsAFileWithTheIcon) {
  const fs::path file = dir / "new.icns";
  ASSERT_TRUE(set->setAsCustomIconForFile(file.string()));
  EXPECT_TRUE(fs::exists(file));
  // The icon lives in the sidecar alone, so the file made for it has an empty data fork.
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(resourceBytes(file, kIcns, kCustomIcon), icns);
}

TEST_F(CustomIconFile, ABareNameIsTakenInTheCurrentFolder) {
  writeFile(dir / "here.icns", icns);
  fs::create_directory(dir / "sub");
  writeFile(dir / "sub" / "there.icns", icns);
  {
    // The working directory belongs to the whole process, so the change is confined to this block
    // and the checks after it use full paths.
    ScopedCurrentDirectory cwd(dir.path());
    ASSERT_TRUE(set->setAsCustomIconForFile("here.icns"));
    // The dots must resolve to `sub`, so that the sidecar lands beside there.icns.
    ASSERT_TRUE(set->setAsCustomIconForFile("sub/../sub/there.icns"));
  }
  EXPECT_EQ(resourceBytes(dir / "here.icns", kIcns, kCustomIcon), icns);
  EXPECT_EQ(resourceBytes(dir / "sub" / "there.icns", kIcns, kCustomIcon), icns);
}

TEST_F(CustomIconFile, MacOSSidecarsKeepTheirAttributesAndOtherEntries) {
  struct Case {
    const char* sample;
    std::size_t forkOffset;  // everything before it but the 32 bytes is kept
    // In these samples the fork is the second entry: its descriptor starts at 26 + 12 = 38 and its
    // length field 8 bytes later, at 46.
    std::size_t forkLengthField;
    std::uint32_t finderOffset;
  } cases[] = {
      {"samples/ad-kernel/._icon.icns", 0xEE2, 46, 0x32},  // placeholder fork, quarantine
      {"samples/ad-kernel/._style.scss", 0xEE2, 46, 0x32},
      {"samples/ad-pack/._effect.ehproj", 0x175, 46, 0x32},  // four attributes, empty fork
      {"samples/cp2/._Release.Notes", 0xEE2, 46, 0x32},      // TEXT/pdos, placeholder fork
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const fs::path file = dir / "item";
    // The four cases share one name. On the first pass there is nothing to remove, which
    // fs::remove reports without throwing.
    fs::remove(file);
    writeFile(file, std::string("data"));
    copySample(c.sample, dir / "._item");
    const Bytes before = readFile(dir / "._item");
    const FileInfo infoBefore = finderInfoOf(file);

    ASSERT_TRUE(set->setAsCustomIconForFile(file.string()));

    const Bytes after = readFile(dir / "._item");
    // Guards the indexing below: a sidecar cut short must fail here rather than be read past its
    // end.
    ASSERT_GT(after.size(), c.forkOffset);
    for (std::size_t i = 0; i < c.forkOffset; ++i) {
      if (i >= c.finderOffset + 8 && i < c.finderOffset + 10) continue;  // the flags word
      // The fork's length changes because the icon goes into it. Its offset, at 42 to 45, is not
      // skipped, so the fork must still begin where it did.
      if (i >= c.forkLengthField && i < c.forkLengthField + 4) continue;
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(resourceBytes(file, kIcns, kCustomIcon), icns);
    const FileInfo infoAfter = finderInfoOf(file);
    EXPECT_EQ(infoAfter.fileType, infoBefore.fileType);
    EXPECT_EQ(infoAfter.fileCreator, infoBefore.fileCreator);
    // The expected value is built from the sample's own flags, so every other bit must come
    // through whatever it was.
    EXPECT_EQ(infoAfter.finderFlags, (infoBefore.finderFlags | 0x0400) & ~0x0100);
  }
}

TEST_F(CustomIconFile, ASidecarOfAnotherWriterKeepsItsSixEntriesAndItsResources) {
  const fs::path file = dir / "Installer Disk 1.image";
  writeFile(file, std::string("disk"));
  copySample("samples/cp2/._Installer Disk 1.image", dir / "._Installer Disk 1.image");
  const Bytes before = readFile(dir / "._Installer Disk 1.image");
  const ResourceForkContents original = resourcesOf(file);
  ASSERT_EQ(original.resourceCount(), 1u);
  // Remembered from the sample so that its own resource can be looked up again after the icon is
  // added.
  const ResType onlyType = original.types[0].type;
  const ResID onlyID = original.types[0].resources[0]->id;

  ASSERT_TRUE(set->setAsCustomIconForFile(file.string(), true));

  const auto after = sidecarOf(file);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->entries.size(), 6u);
  // The entries before the fork (IDs 3, 8, 9, 11, 1) are where they were, byte
  // for byte, the flags word of entry 9 aside.
  for (std::size_t i = 0; i < 0xB0; ++i) {
    // The data of entry 9 starts at 0x88, with the flags word 8 bytes into it.
    if (i == 0x88 + 8 || i == 0x88 + 9) continue;
    // The fork is the sixth entry: its descriptor starts at 26 + 60 = 86, so its length field is
    // bytes 94 to 97. The offset field before it is compared, which pins the start of the fork.
    if (i >= 26 + 12 * 5 + 8 && i < 26 + 12 * 5 + 12) continue;
    ASSERT_EQ(after->bytes[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(finderInfoOf(file).fileType, fourCC("dImg"));
  EXPECT_EQ(finderInfoOf(file).finderFlags & 0x0400, 0x0400);
  const ResourceForkContents contents = resourcesOf(file);
  EXPECT_EQ(contents.resourceCount(), 1u + 1u + 2u);  // its own, the icon, icl8 and ICN#
  EXPECT_TRUE(resourceBytes(file, onlyType, onlyID));
  EXPECT_EQ(resourceBytes(file, kIcns, kCustomIcon), icns);
}

TEST_F(CustomIconFile, AnAppleIIgsForkIsRefusedAndLeftAsItWas) {
  const fs::path file = dir / "GSHK";
  writeFile(file, std::string("shrinkit"));
  copySample("samples/cp2/._GSHK", dir / "._GSHK");
  const auto sidecarBefore = FileSnapshot::of(dir / "._GSHK");
  const auto fileBefore = FileSnapshot::of(file);
  EXPECT_FALSE(set->setAsCustomIconForFile(file.string()));
  EXPECT_TRUE(FileSnapshot::of(dir / "._GSHK") == sidecarBefore);
  EXPECT_TRUE(FileSnapshot::of(file) == fileBefore);
  // The snapshots cover the two files; the listing shows that the refused attempt left nothing
  // else behind.
  EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"._GSHK", "GSHK"}));
}

TEST_F(CustomIconFile, AFinderMadeIconFromDeRezTextComesBackByteForByte) {
  std::ifstream in(testDataPath("samples/derez/icon.rsrc"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const Bytes finderIcon = derezData(text.str(), "data 'icns' (-16455)");
  // These three checks prove the text was decoded whole before it is used: the second word of icns
  // data is its total length, the 8-byte header included.
  ASSERT_EQ(finderIcon.size(), 27613u);
  ASSERT_EQ(testing::be32(finderIcon, 0), fourCC("icns"));
  ASSERT_EQ(testing::be32(finderIcon, 4), finderIcon.size());

  const fs::path file = dir / "Hiera";
  writeFile(file, std::string());
  ASSERT_TRUE(emblemsetOf(finderIcon)->setAsCustomIconForFile(file.string()));
  EXPECT_EQ(resourceBytes(file, kIcns, kCustomIcon), finderIcon);
  // And an icon set read back from that resource is the same data.
  ResourceForkContents contents = resourcesOf(file);
  ASSERT_EQ(contents.resourceCount(), 1u);
  // The icon is stored as a plain resource, with no attributes and no name.
  EXPECT_EQ(contents.types[0].resources[0]->attributes, 0);
  EXPECT_FALSE(contents.types[0].resources[0]->name);
}

TEST_F(CustomIconFile, BrokenSidecarsAndForksGiveFalseAndStayAsTheyWere) {
  // The damaged sidecars start from a readable one, so each case fails for the one fault its label
  // names.
  const Bytes sample = readFile(testDataPath("samples/ad-kernel/._style.scss"));
  Bytes lying = sample;
  StoreBE32(lying.data() + 42, 0x00100000);  // fork offset far past the end
  Bytes mapOutside = makeFork({{"TEXT", 1, {1, 2, 3}}});
  // A fork opens with four 32-bit fields: data offset, map offset, data length and, at byte 12,
  // map length.
  StoreBE32(mapOutside.data() + 12, 0x10000);  // map length past the fork

  // `make` puts the bad sidecar at the path it is given. The truncated one keeps 0x40 = 64 bytes:
  // the header and two descriptors take 50, so it breaks off 14 bytes into the first entry.
  struct Case {
    const char* label;
    std::function<void(const fs::path& sidecar)> make;
  } cases[] = {
      {"sidecar is a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"truncated sidecar",
       [&](const fs::path& p) { writeFile(p, Bytes(sample.begin(), sample.begin() + 0x40)); }},
      {"sidecar that lies about its offsets", [&](const fs::path& p) { writeFile(p, lying); }},
      {"fork whose map points outside it",
       [&](const fs::path& p) {
         writeFile(p, makeSidecar({{9, Bytes(32, 0)}, {2, mapOutside}}));
       }},
      {"sidecar is a link",
       [&](const fs::path& p) {
         // The link's target is a readable sidecar, so the refusal can only come from the link
         // itself.
         writeFile(p.parent_path() / "elsewhere", sample);
         fs::create_symlink("elsewhere", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir here;
    const fs::path file = here / "f.icns";
    writeFile(file, icns);
    c.make(here / "._f.icns");
    const auto listing = folderListing(here.path());
    const auto fileBefore = FileSnapshot::of(file);
    const auto sidecarBefore = FileSnapshot::of(here / "._f.icns");
    // Only the link case makes this file; in the others the path must still be missing afterwards.
    const auto elsewhere = FileSnapshot::of(here / "elsewhere");

    // Setting and removing run back to back with nothing restored between them, so the checks
    // below cover both at once.
    EXPECT_FALSE(set->setAsCustomIconForFile(file.string(), true));
    EXPECT_FALSE(Emblemset::removeCustomIconFromFile(file.string()));

    EXPECT_EQ(folderListing(here.path()), listing);
    EXPECT_TRUE(FileSnapshot::of(file) == fileBefore);
    EXPECT_TRUE(FileSnapshot::of(here / "._f.icns") == sidecarBefore);
    EXPECT_TRUE(FileSnapshot::of(here / "elsewhere") == elsewhere);
  }
}

TEST_F(CustomIconFile, ANameLongerThan255UnitsTouchesNothing) {
  // 256 units: plain letters, and stray bytes that count one unit each.
  for (const std::string& name : {std::string(256, 'n'), std::string(256, '\xFF')}) {
    EXPECT_FALSE(set->setAsCustomIconForFile((dir / name).string()));
    EXPECT_FALSE(Emblemset::removeCustomIconFromFile((dir / name).string()));
  }
  // A missing file of ordinary name would have been created, so the empty folder shows the length
  // was refused before anything was made.
  EXPECT_TRUE(folderListing(dir.path()).empty());
}

TEST_F(CustomIconFile, AFolderIsNotAFileAndIsLeftAlone) {
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(set->setAsCustomIconForFile((dir / "folder").string()));
  EXPECT_FALSE(Emblemset::removeCustomIconFromFile((dir / "folder").string()));
  // No sidecar may appear beside the folder, and the next check rules out an icon file inside it.
  EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(folderListing(dir / "folder").empty());
}

TEST_F(CustomIconFile, NoFolderNoIcon) {
  EXPECT_FALSE(set->setAsCustomIconForFile((dir / "missing" / "f.icns").string()));
  // A missing file is created, but a missing parent folder is not.
  EXPECT_TRUE(folderListing(dir.path()).empty());
}

TEST_F(CustomIconFile, ACopyThatCannotBeMadeClosesTheForkUnchanged) {
  const fs::path file = dir / "f";
  writeFile(file, std::string());
  writeFile(dir / "._f",
            makeSidecar({{9, finderInfoBytes("TEXT", "ttxt", 0x0100)}, {2, EmptyResourceFork()}}));
  const auto before = FileSnapshot::of(dir / "._f");
  {
    // An empty fork reads without taking handle memory; the copy is the
    // first handle the operation needs.
    ScopedHandleAllocationFailure noMemory;
    EXPECT_FALSE(set->setAsCustomIconForFile(file.string()));
  }
  // TearDown checks this too, but only after the second attempt below, which would blur which of
  // the two left the file open.
  EXPECT_EQ(CurResFile(), kResFileNotOpened);
  EXPECT_TRUE(FileSnapshot::of(dir / "._f") == before);
  // The resource file was closed: the next operation opens it afresh.
  EXPECT_TRUE(set->setAsCustomIconForFile(file.string()));
}

TEST_F(CustomIconFile, AFolderThatCannotBeWrittenGivesFalse) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind the superuser; the sidecar-is-a-folder case "
                    "above shows the same failure path";
  }
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  writeFile(locked / "f", icns);
  // Without write permission the folder can still be searched and its file opened, but no sidecar
  // can be created in it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Not an ASSERT: the test must go on to give the permissions back, or the temporary folder could
  // not be cleared.
  EXPECT_FALSE(set->setAsCustomIconForFile((locked / "f").string()));
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(folderListing(locked), std::vector<std::string>{"f"});
}

TEST_F(CustomIconFile, AnElementResourceIsAddedOnlyWhereItCanBe) {
  // No resource file open: nowhere to add it.
  ASSERT_EQ(CurResFile(), kResFileNotOpened);
  EXPECT_FALSE(addResourceType(*set, fourCC("icl8"), kCustomIcon));

  const fs::path file = dir / "f";
  writeFile(file, std::string());
  // Gives the file a resource fork, so that there is one to open below.
  ASSERT_TRUE(set->setAsCustomIconForFile(file.string()));
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(file.string(), &ref), noErr);

  // Opened for reading only: the resource cannot be added, and that is a failure.
  ResFileRefNum refNum = FSOpenResFile(ref, fsRdPerm);
  ASSERT_NE(refNum, kResFileNotOpened);
  EXPECT_FALSE(addResourceType(*set, fourCC("icl8"), kCustomIcon));
  // Closed before the check, which reads the file afresh, and before the same fork is opened for
  // writing.
  CloseResFile(refNum);
  EXPECT_FALSE(resourceBytes(file, fourCC("icl8"), kCustomIcon));

  // Opened for writing: an element the set holds is added under the low 16
  // bits of the ID; one it lacks is refused.
  refNum = FSOpenResFile(ref, fsRdWrPerm);
  ASSERT_NE(refNum, kResFileNotOpened);
  // 0x10000 + 128 is 65664; its low 16 bits are 128, the ID looked up below.
  EXPECT_TRUE(addResourceType(*set, fourCC("icl8"), 0x10000 + 128));
  EXPECT_FALSE(addResourceType(*set, fourCC("ics8"), 128));
  CloseResFile(refNum);
  // Closing is what writes the changes out, so its result is asked for at once, before another
  // resource call can replace it.
  ASSERT_EQ(ResError(), noErr);
  Handle raw = NewHandle(0);
  ASSERT_EQ(GetEmblemsetData(set->emblemsetData(), fourCC("icl8"), raw), noErr);
  EXPECT_EQ(resourceBytes(file, fourCC("icl8"), 128),
            Bytes(raw.bytes().begin(), raw.bytes().end()));
  EXPECT_FALSE(resourceBytes(file, fourCC("ics8"), 128));
}

}  // namespace
}  // namespace glyphmint::testing
