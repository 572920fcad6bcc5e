/*
 * Checks creating, opening, changing and closing resource files whose fork lives in an AppleDouble
 * sidecar, a file named "._" plus the item's name. A test typically lays out a data file and a
 * sidecar in a temporary folder, makes the calls, then reads the sidecar straight from disk, so
 * that what was written is judged apart from what the manager holds in memory. The manager keeps a
 * current file and a last error between calls, so ResError() has to be read before the next call
 * replaces it. Additions and removals are looked for on disk only after CloseResFile.
 */
#include <gtest/gtest.h>

#include "platform/files/AppleDouble.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/ResourceManager.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

// The fork stored in the sidecar of `item`, read back; empty when none.
Bytes storedFork(const std::filesystem::path& item) {
  // Any status but noErr fails the calling test, though the helper carries on, since EXPECT does
  // not return.
  std::optional<AppleDoubleFile> file;
  EXPECT_EQ(ReadAppleDouble(AppleDoublePathFor(item.string()), &file), noErr);
  if (!file) return {};
  // Copied into a vector of its own, because `file` is gone once the function returns.
  return Bytes(file->resourceFork().begin(), file->resourceFork().end());
}

// Callers keep the result in a variable of their own, since find() hands out pointers to entries
// that belong to it. A fork that does not parse fails the test but still yields a value.
ResourceForkContents storedContents(const std::filesystem::path& item) {
  ResourceForkContents contents;
  EXPECT_EQ(ParseResourceFork(storedFork(item), &contents), ResourceForkStatus::kOk);
  return contents;
}

// Turns the name into UTF-16 and passes its length in units, as the call takes a count and not a
// terminator. The outcome is left in ResError() for the caller to read at once; by default no
// catalog information is set.
void createResFile(const FSRef& parent, const std::string& name, FSRef* out,
                   FSCatalogInfoBitmap which = kFSCatInfoNone,
                   const FSCatalogInfo* info = nullptr) {
  std::u16string units = UTF16FromFileName(name);
  FSCreateResFile(parent, UniCharCount(units.size()), units.data(), which, info, out);
}

Handle handleOf(const Bytes& bytes) { return NewHandleWithBytes(bytes); }

// Gives each test an empty folder of its own. GoogleTest runs TearDown before it destroys the
// fixture, so the folder still exists while the check below is made.
class ResourceManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // No test may leave a resource file open for the next.
    EXPECT_EQ(CurResFile(), kResFileNotOpened);
  }
  TempDir dir;
};

// Covers three starting points: no file at all, a file with data and no sidecar, and an empty file
// whose sidecar already holds an empty fork. All three must end in noErr, and data that was there
// must survive.
TEST_F(ResourceManagerTest, CreatingGivesNewAndForklessFilesAnEmptyFork) {
  const FSRef parent = refTo(dir.path());
  writeFile(dir / "plain", std::string("data"));
  writeFile(dir / "blank", std::string());
  // The placeholder macOS writes, with an extended attribute beside it.
  writeFile(dir / "._blank", readFile(testDataPath("samples/ad-kernel/._icon.icns")));

  for (const char* name : {"new", "plain", "blank"}) {
    SCOPED_TRACE(name);
    FSRef made;
    createResFile(parent, name, &made);
    ASSERT_EQ(ResError(), noErr);
    EXPECT_EQ(made.path, parent.path + "/" + name);
  }
  // For "new" both halves are made: an empty data file, checked below, and a sidecar with an empty
  // fork.
  EXPECT_EQ(storedFork(dir / "new"), EmptyResourceFork());
  EXPECT_EQ(storedFork(dir / "plain"), EmptyResourceFork());
  EXPECT_EQ(readFile(dir / "new"), Bytes{});
  EXPECT_EQ(readFile(dir / "plain"), testing::bytesOf("data"));
  // The placeholder is already an empty fork: its sidecar stays as it was,
  // tag and attributes and all.
  EXPECT_EQ(readFile(dir / "._blank"), readFile(testDataPath("samples/ad-kernel/._icon.icns")));
}

// A name already in use gives dupFNErr, and a sidecar that cannot be read gives ioErr. In either
// case the folder, the sidecar and the caller's FSRef must come out as they went in.
TEST_F(ResourceManagerTest, CreatingLeavesRealForksFoldersAndDamageAlone) {
  const FSRef parent = refTo(dir.path());
  writeFile(dir / "rich", std::string());
  // In AppleDouble, entry 9 is the Finder information, 32 bytes and all zero here, and entry 2 is
  // the resource fork. One TEXT resource is enough to make the fork a real one.
  writeFile(dir / "._rich", makeSidecar({{9, Bytes(32, 0)}, {2, makeFork({{"TEXT", 1, {1}}})}}));
  writeFile(dir / "gs", std::string());
  // This fork cannot be opened as a resource file (a later test gets mapReadErr for it), yet it is
  // content, so creating must refuse and not put an empty fork in its place.
  copySample("samples/cp2/._GSHK", dir / "._gs");
  std::filesystem::create_directory(dir / "folder");
  writeFile(dir / "damaged", std::string());
  // Thirty zero bytes lack the AppleDouble magic number, so nothing can be said about what the
  // sidecar holds; it is reported and kept.
  writeFile(dir / "._damaged", Bytes(30, 0));
  writeFile(dir / "hidden", std::string());
  // A folder sits where the sidecar would have to go.
  std::filesystem::create_directory(dir / "._hidden");

  struct Case {
    const char* name;
    OSErr expected;
  } cases[] = {{"rich", dupFNErr},
               {"gs", dupFNErr},
               {"folder", dupFNErr},
               {"damaged", ioErr},
               {"hidden", ioErr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the call. The listing catches a new or leftover file, the snapshot a change to
    // the sidecar itself.
    const auto listing = folderListing(dir.path());
    const auto sidecar = FileSnapshot::of(dir / ("._" + std::string(c.name)));
    FSRef untouched;
    // A marker value: if a failing call wrote to its output, the path would no longer read
    // "untouched".
    untouched.path = "untouched";
    createResFile(parent, c.name, &untouched);
    EXPECT_EQ(ResError(), c.expected);
    EXPECT_EQ(untouched.path, "untouched");
    EXPECT_TRUE(FileSnapshot::of(dir / ("._" + std::string(c.name))) == sidecar);
    EXPECT_EQ(folderListing(dir.path()), listing);
  }
}

// Names that cannot be a single file name give bdNamErr, whatever the reason, and nothing is
// created for them.
TEST_F(ResourceManagerTest, CreatingRefusesNamesThatCannotBeOne) {
  const FSRef parent = refTo(dir.path());
  // The 256 units are one more than the 255 a name may have. 0xD800 is half a surrogate pair and
  // has no UTF-8 form. The last name is built with its length, 3, because without it the string
  // would end at the zero and become the valid name "a".
  const std::u16string names[] = {u"",
                                  u"a/b",
                                  u".",
                                  u"..",
                                  std::u16string(256, u'x'),
                                  std::u16string(1, char16_t(0xD800)),
                                  std::u16string(u"a\0b", 3)};
  // Calls FSCreateResFile directly, since createResFile starts from a UTF-8 name and could not
  // carry the lone surrogate.
  for (const auto& name : names) {
    FSRef ref;
    FSCreateResFile(parent, UniCharCount(name.size()), name.data(), 0, nullptr, &ref);
    EXPECT_EQ(ResError(), bdNamErr);
  }
  EXPECT_TRUE(folderListing(dir.path()).empty());

  // A folder that is gone, and a file given as the folder.
  writeFile(dir / "file", std::string());
  // The two bad parents are told apart: one that exists but is no folder gives dirNFErr, one that
  // no longer exists gives fnfErr.
  FSRef ref;
  createResFile(refTo(dir / "file"), "x", &ref);
  EXPECT_EQ(ResError(), dirNFErr);
  std::filesystem::create_directory(dir / "gone");
  // The reference is taken while the folder still exists and only goes stale with the removal
  // below.
  const FSRef gone = refTo(dir / "gone");
  std::filesystem::remove(dir / "gone");
  createResFile(gone, "x", &ref);
  EXPECT_EQ(ResError(), fnfErr);
}

// Finder information given at creation must be readable through the catalog call and must not
// crowd out the empty fork, which is stored in the same sidecar.
TEST_F(ResourceManagerTest, CreatingWithFinderInfoGivesItToTheFile) {
  const FSRef parent = refTo(dir.path());
  FSCatalogInfo info;
  info.finderInfo = FileInfo{fourCC("icon"), fourCC("MACS"), kIsInvisible, 0, 0, 0}.bytes();
  FSRef made;
  // The bitmap has to name the field: with the default, kFSCatInfoNone, `info` would not be asked
  // for.
  createResFile(parent, "Icon\r", &made, kFSCatInfoFinderInfo, &info);
  ASSERT_EQ(ResError(), noErr);
  FSCatalogInfo back;
  ASSERT_EQ(FSGetCatalogInfo(made, kFSCatInfoFinderInfo, &back), noErr);
  EXPECT_EQ(back.finderInfo, info.finderInfo);
  EXPECT_EQ(storedFork(dir / "Icon\r"), EmptyResourceFork());
}

// Only the sidecar exists here, without its data file. In the earlier test a real fork beside an
// existing file gave dupFNErr; here the file is new, so the old fork and Finder information are
// dropped and creation succeeds.
TEST_F(ResourceManagerTest, ANewFileDoesNotInheritALeftoverSidecar) {
  writeFile(dir / "._old", makeSidecar({{9, finderInfoBytes("TEXT", "ttxt", 0x0400)},
                                        {2, makeFork({{"icns", -16455, {1, 2, 3}}})}}));
  FSRef made;
  createResFile(refTo(dir.path()), "old", &made);
  ASSERT_EQ(ResError(), noErr);
  EXPECT_EQ(storedFork(dir / "old"), EmptyResourceFork());
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(made, kFSCatInfoFinderInfo, &info), noErr);
  // All 16 bytes must be zero: the leftover type, creator and flags are gone, not merely the
  // resources.
  EXPECT_EQ(info.finderInfo, (std::array<std::uint8_t, 16>{}));
}

// Adds one resource to a fork of 39 and compares the 39 with how they were parsed beforehand.
TEST_F(ResourceManagerTest, AddingToARealForkKeepsEveryOtherResource) {
  writeFile(dir / "t", std::string());
  writeFile(dir / "._t", makeSidecar({{9, Bytes(32, 0)},
                                      {2, readFile(testDataPath("samples/rsrc/TMPLs.rsrc"))}}));
  ResourceForkContents original = storedContents(dir / "t");
  ASSERT_EQ(original.resourceCount(), 39u);

  const Bytes icon = patternBytes(5000, 4);
  const ResFileRefNum refNum = FSOpenResFile(refTo(dir / "t"), fsRdWrPerm);
  ASSERT_NE(refNum, kResFileNotOpened);
  EXPECT_EQ(CurResFile(), refNum);
  // Shows that the icon is not there yet, so the handle found after AddResource can only come from
  // the addition. A missing resource gives a null handle and resNotFound.
  EXPECT_EQ(GetResource(fourCC("icns"), -16455), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  AddResource(handleOf(icon), fourCC("icns"), -16455, "");
  ASSERT_EQ(ResError(), noErr);
  // The addition can be found before the file is closed, so lookups see changes that the sidecar
  // has not been checked for yet.
  const Handle* found = GetResource(fourCC("icns"), -16455);
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::ranges::equal(found->bytes(), icon));
  CloseResFile(refNum);
  ASSERT_EQ(ResError(), noErr);

  ResourceForkContents after = storedContents(dir / "t");
  // 39 templates and the icon make 40; a lost or doubled entry would show here.
  ASSERT_EQ(after.resourceCount(), 40u);
  ResourceEntry* added = after.find(fourCC("icns"), -16455);
  ASSERT_TRUE(added);
  // The empty name passed to AddResource means no name at all, not a name of length zero.
  EXPECT_FALSE(added->name);
  EXPECT_EQ(added->attributes, 0);
  EXPECT_TRUE(std::ranges::equal(added->data.bytes(), icon));
  // The 39 templates are there as they were: IDs, names, attributes, bytes.
  ASSERT_EQ(after.types[0].type, fourCC("TMPL"));
  // An ASSERT, because the loop below indexes both lists by the same number.
  ASSERT_EQ(after.types[0].resources.size(), original.types[0].resources.size());
  // Compares position by position, so the order of the templates has to be kept too.
  for (std::size_t i = 0; i < original.types[0].resources.size(); ++i) {
    const ResourceEntry& x = *original.types[0].resources[i];
    const ResourceEntry& y = *after.types[0].resources[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.attributes, y.attributes);
    EXPECT_TRUE(std::ranges::equal(x.data.bytes(), y.data.bytes()));
  }
}

// Removes one resource and checks that the bytes between the fork's header and its data, 16 up to
// 256, are carried over when the fork is written anew.
TEST_F(ResourceManagerTest, TheSystemAreaOfAnExistingForkIsKept) {
  Bytes fork = readFile(testDataPath("samples/rsrc/testfile.rsrc"));
  // The file's map is marked read-only; clear that so it may be changed.
  const std::size_t mapOffset = testing::be32(fork, 4);
  // The header's second word, at byte 4, is the offset of the map. The map's attributes follow 16
  // bytes of header copy, 4 of next-map handle and 2 of file number: 16 + 4 + 2 = 22. Storing zero
  // clears every attribute, the read-only one among them.
  StoreBE16(fork.data() + mapOffset + 22, 0);
  writeFile(dir / "t", std::string());
  writeFile(dir / "._t", makeSidecar({{9, Bytes(32, 0)}, {2, fork}}));

  const ResFileRefNum refNum = FSOpenResFile(refTo(dir / "t"), fsRdWrPerm);
  ASSERT_NE(refNum, kResFileNotOpened);
  RemoveResource(GetResource(fourCC("STR "), 129));
  ASSERT_EQ(ResError(), noErr);
  CloseResFile(refNum);
  ASSERT_EQ(ResError(), noErr);
  const Bytes written = storedFork(dir / "t");
  // The comparison starts at 16 because the header before it holds offsets and lengths, which
  // change as a resource goes.
  EXPECT_TRUE(std::equal(fork.begin() + 16, fork.begin() + 256, written.begin() + 16));
  ResourceForkContents after;
  ASSERT_EQ(ParseResourceFork(written, &after), ResourceForkStatus::kOk);
  EXPECT_EQ(after.resourceCount(), 3u);
  EXPECT_FALSE(after.find(fourCC("STR "), 129));
  // The remaining resource still finds its name, although the map was written again without its
  // neighbour.
  EXPECT_EQ(after.find(fourCC("STR "), 131)->name, "The Name with Attributes");
}

// Changes are refused for two separate reasons: "ro" is opened for writing but its map is marked
// read-only, while "rw" has a writable fork opened with fsRdPerm. Opening and looking up work in
// both cases.
TEST_F(ResourceManagerTest, ReadOnlyForksAndPermissionsRefuseChanges) {
  writeFile(dir / "ro", std::string());
  writeFile(dir / "._ro", makeSidecar({{9, Bytes(32, 0)},
                                       {2, readFile(testDataPath("samples/rsrc/testfile.rsrc"))}}));
  writeFile(dir / "rw", std::string());
  writeFile(dir / "._rw", makeSidecar({{9, Bytes(32, 0)}, {2, makeFork({{"TEXT", 1, {1}}})}}));
  struct Case {
    const char* name;
    std::int8_t permission;
    OSType existingType;
    ResID existingID;
  } cases[] = {{"ro", fsRdWrPerm, fourCC("STR "), 128}, {"rw", fsRdPerm, fourCC("TEXT"), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = FileSnapshot::of(dir / ("._" + std::string(c.name)));
    const ResFileRefNum refNum = FSOpenResFile(refTo(dir / c.name), c.permission);
    ASSERT_NE(refNum, kResFileNotOpened);
    AddResource(handleOf({1, 2}), fourCC("icns"), -16455, "");
    EXPECT_EQ(ResError(), wrPermErr);
    const Handle* existing = GetResource(c.existingType, c.existingID);
    // The handle must be real: removing a null one gives rmvResFailed, as a later test shows, and
    // would say nothing about permission.
    ASSERT_TRUE(existing);
    RemoveResource(existing);
    EXPECT_EQ(ResError(), wrPermErr);
    CloseResFile(refNum);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_TRUE(FileSnapshot::of(dir / ("._" + std::string(c.name))) == before);
  }
}

// Goes through accepted and refused changes on one open file, then checks that closing stores only
// the accepted ones.
TEST_F(ResourceManagerTest, AddingReplacesAResourceOfTheSameTypeAndID) {
  writeFile(dir / "f", std::string());
  writeFile(dir / "._f",
            makeSidecar({{9, Bytes(32, 0)},
                         {2, makeFork({{"ICN#", -16455, patternBytes(256, 1), "old"},
                                       {"ICN#", 128, patternBytes(256, 2)},
                                       {"prot", 1, {9}, std::nullopt, resProtected}})}}));
  const ResFileRefNum refNum = FSOpenResFile(refTo(dir / "f"), fsRdWrPerm);
  ASSERT_NE(refNum, kResFileNotOpened);
  // Takes the place of the entry named "old" under the same type and ID. The new one is given no
  // name, so the old name must go as well.
  AddResource(handleOf(patternBytes(256, 7)), fourCC("ICN#"), -16455, "");
  EXPECT_EQ(ResError(), noErr);
  // resProtected guards a resource against being replaced and, below, against being removed.
  AddResource(handleOf({1}), fourCC("prot"), 1, "");
  EXPECT_EQ(ResError(), addResFailed);
  RemoveResource(GetResource(fourCC("prot"), 1));
  EXPECT_EQ(ResError(), rmvResFailed);
  // A handle with nothing behind it cannot be added.
  AddResource(Handle(), fourCC("null"), 1, "");
  EXPECT_EQ(ResError(), addResFailed);
  // The fork stores a name's length in one byte, so 255 is the longest and 256 is refused with
  // paramErr.
  AddResource(handleOf({1}), fourCC("name"), 1, std::string(256, 'x'));
  EXPECT_EQ(ResError(), paramErr);
  AddResource(handleOf({5}), fourCC("name"), 2, "named");
  EXPECT_EQ(ResError(), noErr);
  // The refusals above must not keep the good changes from being written.
  CloseResFile(refNum);
  ASSERT_EQ(ResError(), noErr);

  ResourceForkContents after = storedContents(dir / "f");
  ASSERT_EQ(after.types[0].type, fourCC("ICN#"));
  ASSERT_EQ(after.types[0].resources.size(), 2u) << "one -16455, in its old place";
  EXPECT_EQ(after.types[0].resources[0]->id, -16455);
  EXPECT_FALSE(after.types[0].resources[0]->name);
  EXPECT_TRUE(std::ranges::equal(after.types[0].resources[0]->data.bytes(), patternBytes(256, 7)));
  EXPECT_EQ(after.find(fourCC("prot"), 1)->attributes, resProtected);
  EXPECT_EQ(after.find(fourCC("name"), 2)->name, "named");
  // The resource with the overlong name was refused whole, not stored without its name.
  EXPECT_FALSE(after.find(fourCC("name"), 1));
}

// Forks that are missing or empty give eofErr, those whose map cannot be read give mapReadErr, and
// a folder gives fnfErr. No failure may touch the sidecar.
TEST_F(ResourceManagerTest, ForksThatCannotBeOpenedAreLeftUntouched) {
  writeFile(dir / "gs", std::string());
  copySample("samples/cp2/._GSHK", dir / "._gs");
  writeFile(dir / "none", std::string());
  writeFile(dir / "empty", std::string());
  // Entry 2 is present but has no bytes, which counts the same as having no fork.
  writeFile(dir / "._empty", makeSidecar({{9, Bytes(32, 0)}, {2, {}}}));
  std::filesystem::create_directory(dir / "folder");
  // The fork itself is sound, so the refusal comes from the item being a folder.
  writeFile(dir / "._folder", makeSidecar({{9, Bytes(32, 0)}, {2, EmptyResourceFork()}}));
  Bytes outside = makeFork({{"TEXT", 1, {1, 2, 3}}});
  StoreBE32(outside.data() + 4, std::uint32_t(outside.size() + 10));  // map beyond the fork
  writeFile(dir / "outside", std::string());
  writeFile(dir / "._outside", makeSidecar({{9, Bytes(32, 0)}, {2, outside}}));

  struct Case {
    const char* name;
    OSErr expected;
  } cases[] = {{"gs", mapReadErr},
               {"none", eofErr},
               {"empty", eofErr},
               {"folder", fnfErr},
               {"outside", mapReadErr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = FileSnapshot::of(dir / ("._" + std::string(c.name)));
    EXPECT_EQ(FSOpenResFile(refTo(dir / c.name), fsRdWrPerm), kResFileNotOpened);
    EXPECT_EQ(ResError(), c.expected);
    EXPECT_TRUE(FileSnapshot::of(dir / ("._" + std::string(c.name))) == before);
  }
  // No failed open may become the current file. Lookups therefore give resFNotFound, no file, and
  // not resNotFound, which means a file without that resource.
  EXPECT_EQ(GetResource(fourCC("TEXT"), 1), nullptr);
  EXPECT_EQ(ResError(), resFNotFound);
  AddResource(handleOf({1}), fourCC("TEXT"), 1, "");
  EXPECT_EQ(ResError(), resFNotFound);
  // A number that no open here has returned is reported, not ignored.
  CloseResFile(1234);
  EXPECT_EQ(ResError(), resFNotFound);
}

// Closing a file opened for writing must leave the sidecar alone unless a change was made.
TEST_F(ResourceManagerTest, ClosingWritesOnlyWhenSomethingChanged) {
  writeFile(dir / "f", std::string());
  writeFile(dir / "._f", makeSidecar({{9, Bytes(32, 0)}, {2, makeFork({{"TEXT", 1, {1}}})}}));
  const auto before = FileSnapshot::of(dir / "._f");
  ResFileRefNum refNum = FSOpenResFile(refTo(dir / "f"), fsRdWrPerm);
  ASSERT_NE(refNum, kResFileNotOpened);
  // Looking, and failing to change, is no change.
  ASSERT_TRUE(GetResource(fourCC("TEXT"), 1));
  RemoveResource(nullptr);
  EXPECT_EQ(ResError(), rmvResFailed);
  CloseResFile(refNum);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_TRUE(FileSnapshot::of(dir / "._f") == before);
}

// The path alone does not identify the open file: another file moved to the same name must not
// receive the changes.
TEST_F(ResourceManagerTest, AFileReplacedWhileOpenIsNotWrittenOver) {
  writeFile(dir / "f", std::string("one"));
  writeFile(dir / "._f", makeSidecar({{9, Bytes(32, 0)}, {2, makeFork({{"TEXT", 1, {1}}})}}));
  const ResFileRefNum refNum = FSOpenResFile(refTo(dir / "f"), fsRdWrPerm);
  ASSERT_NE(refNum, kResFileNotOpened);
  // Makes a change that is still waiting, so that closing has something to write.
  AddResource(handleOf({2}), fourCC("TEXT"), 2, "");
  writeFile(dir / "g", std::string("two"));
  // The rename puts a different file at the path "f" while the sidecar "._f" stays where it was.
  std::filesystem::rename(dir / "g", dir / "f");
  const auto sidecar = FileSnapshot::of(dir / "._f");
  CloseResFile(refNum);
  // The waiting change is given up with fnfErr. TearDown then checks that even this failed close
  // leaves no current file.
  EXPECT_EQ(ResError(), fnfErr);
  EXPECT_TRUE(FileSnapshot::of(dir / "._f") == sidecar);
}

// Each fork holds its own file's name as data, one byte, so the byte that GetResource returns
// tells which file was searched.
TEST_F(ResourceManagerTest, SeveralOpenFilesAndTheCurrentOne) {
  for (const char* name : {"a", "b"}) {
    writeFile(dir / name, std::string());
    writeFile(
        dir / ("._" + std::string(name)),
        makeSidecar({{9, Bytes(32, 0)}, {2, makeFork({{"TEXT", 1, testing::bytesOf(name)}})}}));
  }
  const ResFileRefNum a = FSOpenResFile(refTo(dir / "a"), fsRdPerm);
  const ResFileRefNum b = FSOpenResFile(refTo(dir / "b"), fsRdPerm);
  ASSERT_NE(a, kResFileNotOpened);
  ASSERT_NE(b, kResFileNotOpened);
  EXPECT_NE(a, b);
  // Opening "a" again gives back the number it already has and makes it current in place of "b".
  EXPECT_EQ(FSOpenResFile(refTo(dir / "a"), fsRdPerm), a) << "the same file is opened once";
  EXPECT_EQ(CurResFile(), a);
  EXPECT_EQ(GetResource(fourCC("TEXT"), 1)->bytes()[0], 'a');
  UseResFile(b);
  EXPECT_EQ(GetResource(fourCC("TEXT"), 1)->bytes()[0], 'b');
  CloseResFile(b);
  // Closing the current file makes the one that is still open current.
  EXPECT_EQ(CurResFile(), a);
  CloseResFile(a);
  // One close is enough although "a" was opened twice; after it, the number is no longer valid.
  UseResFile(a);
  EXPECT_EQ(ResError(), resFNotFound);
}

}  // namespace
}  // namespace glyphmint::testing
