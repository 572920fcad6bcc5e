// Custom icons on items that a file server has seen: the server keeps the
// Finder information in an extended attribute of the item (netatalk's
// metadata, or Samba's AFP_AfpInfo stream), and serves that copy rather
// than the sidecar once it has rewritten the sidecar. The attributes are
// made here as the servers write them; no server runs.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "emblemset/Emblemset.h"
#include "platform/files/AtomicWriteFailure.h"
#include "platform/files/ServerFinderInfo.h"
#include "tests/files/CustomIconTestHelpers.h"
#include "tests/files/ServerCopyFixtures.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// Puts a server's copy of an item's Finder information into an extended attribute, sets or removes
// a custom icon through Emblemset, and compares the attribute with what it held before. Most tests
// build the item, its sidecar and the attribute first, so that the library finds the state a
// server would leave. The helpers split the check in two: one reads the big-endian flags word, the
// other compares the bytes around it. Tests skip themselves where the temporary folder takes no
// user attributes.
std::uint16_t flagsAt(const Bytes& value, std::size_t finderInfoAt) {
  return testing::be16(value, finderInfoAt + kFlagsInFinderInfo);
}

// `after` equals `before` except for the Finder flags word at `finderInfoAt`.
void expectOnlyFlagsChanged(const Bytes& before, const Bytes& after, std::size_t finderInfoAt) {
  // The sizes must match before the loop, which indexes both values by the length of `before`. A
  // failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The flags word takes two bytes, so both are passed over here. Callers check its value with
    // flagsAt.
    if (i == finderInfoAt + kFlagsInFinderInfo || i == finderInfoAt + kFlagsInFinderInfo + 1) {
      continue;
    }
    ASSERT_EQ(before[i], after[i]) << "byte " << i;
  }
}

// One layout of the server's copy. `finderInfoAt` must be the place where `make` puts the Finder
// information, because the checks index the raw value with it and do not parse.
struct Kind {
  const char* label;
  const char* attribute;
  std::size_t finderInfoAt;
  Bytes (*make)(const Bytes&);
};
const Kind kKinds[] = {
    {"netatalk metadata", kNetatalkMetadataAttribute, kNetatalkFinderInfoAt, netatalkMetadata},
    {"AFP_AfpInfo stream", kAfpInfoStreamAttribute, kStreamFinderInfoAt, afpInfoStream},
};

// The flags start as kHasBeenInited, become exactly kHasCustomIcon after setting and 0 after
// removing, so the inited bit is expected to go with the first change and not to come back.
TEST(ServerFinderInfo, SetAndRemoveKeepTheServerCopyOfAFileInStepByteForByte) {
  TempDir dir;
  if (!userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  const Bytes icns = makeIcnsData(4);
  // Finder information Samba took over from a sidecar made by macOS: a
  // text file, already seen by the Finder.
  const Bytes served = finderInfoBytes("TEXT", "pdos", kHasBeenInited);
  // The resource fork of a real sidecar goes into the made ones, so that setting the icon has to
  // deal with a fork that already holds something.
  const Bytes sample = readFile(testing::testDataPath("samples/cp2/._Release.Notes"));
  std::optional<AppleDoubleFile> parsedSample;
  // emplace() creates the object that the parser fills. The ASSERT ends the test before a fork is
  // read from a failed parse.
  ASSERT_EQ(ParseAppleDouble(sample, &parsedSample.emplace()), AppleDoubleStatus::kOk);
  const auto sampleFork = parsedSample->resourceFork();

  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    // The label in the name gives each kind a file of its own, so the attribute of the previous
    // round is not on it.
    const fs::path file = dir / (std::string("Release ") + kind.label);
    writeFile(file, std::string("notes"));
    const Bytes original = kind.make(served);
    setAttribute(file, kind.attribute, original);
    writeFile(AppleDoublePathFor(file.string()),
              sambaRewrittenSidecar(served, Bytes(sampleFork.begin(), sampleFork.end())));
    // Neither the sidecar nor the attribute has the icon flag yet, so the true result further down
    // must come from the set.
    EXPECT_FALSE(Emblemset::hasCustomIcon(file.string()));

    ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForFile(file.string()));
    const Bytes afterSet = *attribute(file, kind.attribute);
    // Equality, not a bit test: a kHasBeenInited left over in the server's copy would fail here.
    EXPECT_EQ(flagsAt(afterSet, kind.finderInfoAt), kHasCustomIcon);
    expectOnlyFlagsChanged(original, afterSet, kind.finderInfoAt);
    const auto sidecar = sidecarOf(file);
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(LoadBE16(sidecar->finderInfo().data() + kFlagsInFinderInfo), kHasCustomIcon);
    // The filler follows the 4-byte magic and the 4-byte version. "Netatalk" in it is what makes
    // the server's copy count when the flag is read, so losing it would change which copy the next
    // line asks.
    EXPECT_EQ(std::memcmp(sidecar->bytes.data() + 8, "Netatalk", 8), 0) << "filler kept";
    EXPECT_TRUE(Emblemset::hasCustomIcon(file.string()));

    ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
    const Bytes afterRemove = *attribute(file, kind.attribute);
    EXPECT_EQ(flagsAt(afterRemove, kind.finderInfoAt), 0);
    // Compared with the value before the set, not after it, so a byte that either step altered
    // shows up.
    expectOnlyFlagsChanged(original, afterRemove, kind.finderInfoAt);
    EXPECT_FALSE(Emblemset::hasCustomIcon(file.string()));
  }
}

TEST(ServerFinderInfo, MacOSSidecarsAndTheServerCopyMadeFromThemKeepTheirOtherBytes) {
  // As Samba leaves a sidecar made by macOS that it did not need to rewrite:
  // the sidecar as it was, and a copy of its Finder information beside it.
  TempDir dir;
  if (!userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  const char* samples[] = {"samples/cp2/._gshk.docs", "samples/cp2/._Release.Notes",
                           "samples/ad-kernel/._icon.icns", "samples/ad-pack/._effect.ehproj",
                           "samples/cp2/._Installer Disk 1.image"};
  for (const char* sample : samples) {
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(std::string(sample) + ", " + kind.label);
      const Bytes sidecar = readFile(testing::testDataPath(sample));
      AppleDoubleFile parsed;
      ASSERT_EQ(ParseAppleDouble(sidecar, &parsed), AppleDoubleStatus::kOk);
      const auto info = parsed.finderInfo();
      // substr(2) drops the "._" of the sample's name: "._gshk.docs" becomes "gshk.docs" plus the
      // label, and the sample is then written as the sidecar of that item.
      const fs::path file = dir / (fs::path(sample).filename().string().substr(2) + kind.label);
      writeFile(file, std::string("data"));
      writeFile(AppleDoublePathFor(file.string()), sidecar);
      const Bytes original = kind.make(Bytes(info.begin(), info.end()));
      setAttribute(file, kind.attribute, original);
      // Samples carry different flags, so the expected values are worked out from this word
      // instead of being fixed.
      const std::uint16_t flags = LoadBE16(info.data() + kFlagsInFinderInfo);

      ASSERT_TRUE(emblemsetOf(makeIcnsData(9))->setAsCustomIconForFile(file.string()));
      const Bytes afterSet = *attribute(file, kind.attribute);
      // The other bits of the sample must survive. Flags of kHasBeenInited alone, for example,
      // must end as kHasCustomIcon alone.
      EXPECT_EQ(flagsAt(afterSet, kind.finderInfoAt), (flags | kHasCustomIcon) & ~kHasBeenInited);
      expectOnlyFlagsChanged(original, afterSet, kind.finderInfoAt);
      // All 32 bytes are compared, not just the flags, since a server may serve either of the two.
      EXPECT_EQ(std::memcmp(sidecarOf(file)->finderInfo().data(),
                            afterSet.data() + kind.finderInfoAt, 32),
                0)
          << "the sidecar and the copy agree";

      ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
      const Bytes afterRemove = *attribute(file, kind.attribute);
      // Removal clears the icon bit even where the sample came with it set, so the result is not
      // simply the sample's old flags.
      EXPECT_EQ(flagsAt(afterRemove, kind.finderInfoAt),
                flags & ~(kHasCustomIcon | kHasBeenInited));
      expectOnlyFlagsChanged(original, afterRemove, kind.finderInfoAt);
    }
  }
}

TEST(ServerFinderInfo, ReadingFollowsTheCopyTheServerServes) {
  TempDir dir;
  if (!userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  const Bytes icns = makeIcnsData(2);
  // In each row the two flag words disagree, so reading the wrong copy gives the wrong answer.
  // `shown` follows serverFlags where Samba rewrote the sidecar and sidecarFlags where it did not.
  const struct {
    const char* label;
    bool sambaRewroteSidecar;
    std::uint16_t sidecarFlags, serverFlags;
    bool shown;
  } cases[] = {
      // Samba serves its own copy once the sidecar says "Netatalk".
      {"server copy says icon", true, 0, kHasCustomIcon, true},
      {"server copy says none", true, kHasCustomIcon, 0, false},
      // A sidecar saying "Mac OS X" is taken over again on the next access.
      {"own sidecar says icon", false, kHasCustomIcon, 0, true},
      {"own sidecar says none", false, 0, kHasCustomIcon, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir / c.label;
    writeFile(file, std::string());
    // Setting a real icon first yields a fork that holds the icon resource. It goes into the
    // sidecar of each case, which leaves the flags as the only difference.
    ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForFile(file.string()));
    const auto made = sidecarOf(file);
    const auto fork = made->resourceFork();
    const Bytes forkBytes(fork.begin(), fork.end());
    const Bytes sidecarInfo = finderInfoBytes("TEXT", "ttxt", c.sidecarFlags);
    // Entry 9 is the Finder information and entry 2 the resource fork. The two builders differ in
    // who the sidecar says wrote it.
    writeFile(AppleDoublePathFor(file.string()),
              c.sambaRewroteSidecar ? sambaRewrittenSidecar(sidecarInfo, forkBytes)
                                    : makeSidecar({{9, sidecarInfo}, {2, forkBytes}}));
    // Written after the icon was set, so that the set above cannot have changed these flags.
    setAttribute(file, kNetatalkMetadataAttribute,
                 netatalkMetadata(finderInfoBytes("TEXT", "ttxt", c.serverFlags)));
    EXPECT_EQ(Emblemset::hasCustomIcon(file.string()), c.shown);
  }
}

TEST(ServerFinderInfo, AFailedSidecarWriteLeavesTheServerCopyAsItWas) {
  TempDir dir;
  if (!userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  const Bytes icns = makeIcnsData(6);
  const Bytes served = finderInfoBytes("TEXT", "ttxt", 0);
  const fs::path file = dir / "f.txt";
  const fs::path folder = dir / "Folder";
  writeFile(file, std::string("x"));
  fs::create_directory(folder);
  for (const fs::path& item : {file, folder}) {
    setAttribute(item, kNetatalkMetadataAttribute, netatalkMetadata(served));
    writeFile(AppleDoublePathFor(item.string()), sambaRewrittenSidecar(served, {}));
  }
  // Taken before the failure is switched on, as the state that the failed calls must leave behind.
  const Bytes fileAttribute = *attribute(file, kNetatalkMetadataAttribute);
  const Bytes fileSidecar = readFile(AppleDoublePathFor(file.string()));
  {
    // The fixtures above need working writes, so the failure is limited to this block and ends
    // before the results are read.
    ScopedAtomicWriteFailure failing;
    EXPECT_FALSE(emblemsetOf(icns)->setAsCustomIconForFile(file.string()));
    EXPECT_FALSE(emblemsetOf(icns)->setAsCustomIconForDirectory(folder.string()));
  }
  EXPECT_EQ(*attribute(file, kNetatalkMetadataAttribute), fileAttribute);
  EXPECT_EQ(readFile(AppleDoublePathFor(file.string())), fileSidecar);
  // A flag here would mean that the folder's copy was changed although its icon could not be
  // stored.
  EXPECT_EQ(flagsAt(*attribute(folder, kNetatalkMetadataAttribute), kNetatalkFinderInfoAt), 0);
}

TEST(ServerFinderInfo, ACopyThatCannotBeWrittenFailsTheChangeWithItsCause) {
  TempDir dir;
  if (!userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  const Bytes served = finderInfoBytes("TEXT", "ttxt", 0);
  const fs::path file = dir / "locked.txt";
  writeFile(file, std::string("x"));
  setAttribute(file, kNetatalkMetadataAttribute, netatalkMetadata(served));
  writeFile(AppleDoublePathFor(file.string()), sambaRewrittenSidecar(served, {}));
  const Bytes sidecar = readFile(AppleDoublePathFor(file.string()));
  // An immutable file's attributes cannot change, even for root.
  if (testing::runCommand({"chattr", "+i", file.string()}).status != 0) {
    GTEST_SKIP() << "chattr +i is not allowed here";
  }
  // The result and the error are kept and checked only after chattr -i, so that the file can be
  // deleted again and no later call replaces the error.
  const bool set = emblemsetOf(makeIcnsData(5))->setAsCustomIconForFile(file.string());
  const LastError cause = Emblemset::lastError();
  testing::runCommand({"chattr", "-i", file.string()});
  EXPECT_FALSE(set);
  EXPECT_EQ(cause.code, EPERM);
  EXPECT_NE(cause.text.find("server's copy"), std::string::npos) << cause.text;
  // The sidecar is a separate file and not immutable, so it could have been written. It must still
  // hold its old bytes, or the change would be half made.
  EXPECT_EQ(readFile(AppleDoublePathFor(file.string())), sidecar);
  EXPECT_EQ(flagsAt(*attribute(file, kNetatalkMetadataAttribute), kNetatalkFinderInfoAt), 0);
}

TEST(ServerFinderInfo, AFolderThatCameThroughSambaShowsItsIconAndLosesItAgain) {
  TempDir dir;
  if (!userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  const fs::path folder = dir / "Assets";
  fs::create_directory(folder);
  // The folder's sidecar as macOS packs it, and the server's own copy.
  const Bytes sidecar = readFile(testing::testDataPath("samples/ad-pack/._Assets"));
  writeFile(dir / "._Assets", sidecar);
  const Bytes original = netatalkMetadata(finderInfoBytes("\0\0\0\0", "\0\0\0\0", 0));
  setAttribute(folder, kNetatalkMetadataAttribute, original);

  ASSERT_TRUE(emblemsetOf(makeIcnsData(3))->setAsCustomIconForDirectory(folder.string()));
  const Bytes afterSet = *attribute(folder, kNetatalkMetadataAttribute);
  EXPECT_EQ(flagsAt(afterSet, kNetatalkFinderInfoAt), kHasCustomIcon);
  expectOnlyFlagsChanged(original, afterSet, kNetatalkFinderInfoAt);
  EXPECT_TRUE(Emblemset::hasCustomIcon(folder.string()));

  ASSERT_TRUE(Emblemset::removeCustomIconFromDirectory(folder.string()));
  const Bytes afterRemove = *attribute(folder, kNetatalkMetadataAttribute);
  // The flags began as 0, with no inited bit to lose, so here removal must restore the whole
  // value.
  EXPECT_EQ(afterRemove, original);
  EXPECT_FALSE(Emblemset::hasCustomIcon(folder.string()));
}

TEST(ServerFinderInfo, CopiesThatAreNotSoundAreNeitherReadNorChanged) {
  const Bytes info = finderInfoBytes("TEXT", "ttxt", kHasCustomIcon);
  Bytes noFinderInfo = netatalkMetadata(info);
  // The header takes 26 bytes and each entry 12, so 26 + 24 = 50 is the id of the third entry.
  // With another id there, a search for entry 9 finds nothing.
  StoreBE32(noFinderInfo.data() + 26 + 24, 10);  // entry 9 renamed
  Bytes streamTooShort = afpInfoStream(info);
  streamTooShort.resize(50);
  Bytes wrongSignature = afpInfoStream(info);
  wrongSignature[0] = 'B';
  // The unaltered fixtures are accepted, which ties each refusal below to the one change made to
  // its copy.
  EXPECT_EQ(NetatalkFinderInfoOffset(netatalkMetadata(info)), kNetatalkFinderInfoAt);
  EXPECT_EQ(AfpInfoFinderInfoOffset(afpInfoStream(info)), kStreamFinderInfoAt);
  EXPECT_FALSE(NetatalkFinderInfoOffset(noFinderInfo));
  EXPECT_FALSE(NetatalkFinderInfoOffset(Bytes(20, 0)));
  EXPECT_FALSE(AfpInfoFinderInfoOffset(streamTooShort));
  EXPECT_FALSE(AfpInfoFinderInfoOffset(wrongSignature));

  // The checks above work on bytes in memory and come before the skip, so they run on file systems
  // without attributes too.
  TempDir dir;
  if (!userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  const fs::path file = dir / "f";
  writeFile(file, std::string());
  setAttribute(file, kNetatalkMetadataAttribute, noFinderInfo);
  setAttribute(file, kAfpInfoStreamAttribute, wrongSignature);
  EXPECT_TRUE(ReadServerFinderInfo(file.string()).empty());
  // Unsound copies do not make the set fail. They stay as they were, and the flag is then read
  // from the sidecar.
  ASSERT_TRUE(emblemsetOf(makeIcnsData(1))->setAsCustomIconForFile(file.string()));
  EXPECT_EQ(*attribute(file, kNetatalkMetadataAttribute), noFinderInfo);
  EXPECT_EQ(*attribute(file, kAfpInfoStreamAttribute), wrongSignature);
  EXPECT_TRUE(Emblemset::hasCustomIcon(file.string()));
}

}  // namespace
}  // namespace glyphmint::testing
