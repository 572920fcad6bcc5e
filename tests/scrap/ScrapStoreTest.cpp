// The clipboard without a display: a store private to the user, shared by
// the user's processes, that reads nothing it cannot trust.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/scrap/ScrapStore.h"
#include "tests/support/ClipboardFixtures.h"

namespace glyphmint {
namespace {

using testing::OnUserStore;
using testing::randomBytes;

constexpr ScrapFlavorType kIcns = fourCC("icns");
constexpr ScrapFlavorType kText = fourCC("TEXT");

// Returns the permission bits together with set-user-ID, set-group-ID and sticky. A failed stat
// gives mode_t(-1), which no masked mode can equal, so a missing file fails the comparison with
// 0600.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

TEST_F(OnUserStore, WhatOneProcessPutsAnotherReads) {
  const auto icns = randomBytes(300000);
  const pid_t putter = fork();
  // The child reports through its exit status and leaves by _exit, so it does not run the exit
  // handlers or flush the buffers it copied from the test process.
  if (putter == 0)
    _exit(testing::putFlavors({{kText, testing::asBytes("first")}, {kIcns, icns}}) ? 0 : 1);
  int status = 0;
  // Waiting here ensures that the put has finished before this process reads the store.
  ASSERT_EQ(waitpid(putter, &status, 0), putter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(testing::listedFlavors(), (std::vector<ScrapFlavorType>{kText, kIcns}));
  EXPECT_EQ(testing::flavorData(kIcns), icns);
  EXPECT_EQ(testing::flavorData(kText), testing::asBytes("first"));
  EXPECT_EQ(modeOf(storeFile()), 0600u);
  // Nothing but the store itself: no temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);

  // A flavour put again replaces the old one in its place.
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  // There is no clear before this put, so it has to update the existing contents. The length 6
  // leaves out the terminating null of "second".
  ASSERT_EQ(PutScrapFlavor(scrap, kText, 0, 6, "second"), noErr);
  EXPECT_EQ(testing::listedFlavors(), (std::vector<ScrapFlavorType>{kText, kIcns}));
  EXPECT_EQ(testing::flavorData(kText), testing::asBytes("second"));

  ASSERT_EQ(ClearCurrentScrap(), noErr);
  EXPECT_TRUE(testing::listedFlavors().empty());
}

TEST_F(OnUserStore, IsUsedWhenTheDisplayDoesNotAnswer) {
  testing::TempDir empty;
  // A display whose socket does not exist: nothing answers there.
  testing::ScopedEnvironment display("DISPLAY", "unix:" + (empty / "X0").string());
  // Checked first, because the put and the read below could also succeed on a working display and
  // would then prove nothing about the fallback.
  ASSERT_EQ(ScrapBackendInUse(), ScrapBackend::kUserStore);
  ASSERT_TRUE(testing::putFlavors({{kIcns, randomBytes(10)}}));
  EXPECT_TRUE(std::filesystem::exists(storeFile()));
  // randomBytes gives equal bytes for equal arguments, so the expected value can be built again
  // instead of being kept.
  EXPECT_EQ(testing::flavorData(kIcns), randomBytes(10));
}

TEST_F(OnUserStore, ReadingStopsAtTheSizeThatWasAskedFor) {
  ASSERT_TRUE(testing::putFlavors({{kIcns, randomBytes(100)}}));
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  // The filler 0xEE shows where writing stopped: with 40 passed in as the capacity, bytes 0 to 39
  // are data and byte 40 must still be filler.
  std::vector<std::uint8_t> bytes(100, 0xEE);
  std::int32_t size = 40;
  ASSERT_EQ(GetScrapFlavorData(scrap, kIcns, &size, bytes.data()), noErr);
  EXPECT_EQ(size, 40);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 40, randomBytes(100).begin()));
  EXPECT_EQ(bytes[40], 0xEE);
  // A flavour that is absent leaves the caller's size as it was, here the 40 from the read before.
  EXPECT_EQ(GetScrapFlavorSize(scrap, kText, &size), noTypeErr);
  EXPECT_EQ(size, 40);
}

TEST_F(OnUserStore, FilesThatOthersCouldReachAreNotRead) {
  // The cases vary one property at a time: 0640 adds reading by the group, 0602 adds writing by
  // others, and the last keeps 0600 so that only the owner can be the reason for refusal.
  struct Case {
    const char* name;
    mode_t mode;
    bool otherOwner;
  };
  for (const Case& c : {Case{"group may read", 0640, false}, Case{"others may write", 0602, false},
                        Case{"another user's", 0600, true}}) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && geteuid() != 0) continue;  // only the superuser can make one
    ASSERT_TRUE(testing::putFlavors({{kIcns, randomBytes(10)}}));
    ASSERT_EQ(::chmod(storeFile().c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(storeFile().c_str(), 65534, 65534), 0);
    }
    ScrapRef scrap = nullptr;
    GetCurrentScrap(&scrap);
    // Starts at 9 so that the 0 expected below shows that the failing call wrote the count.
    std::uint32_t count = 9;
    EXPECT_NE(GetScrapFlavorCount(scrap, &count), noErr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(testing::flavorData(kIcns), std::nullopt);
    // Putting replaces it with a file of our own.
    ASSERT_TRUE(testing::putFlavors({{kIcns, randomBytes(10)}}));
    EXPECT_EQ(modeOf(storeFile()), 0600u);
    EXPECT_EQ(testing::flavorData(kIcns), randomBytes(10));
  }
}

TEST_F(OnUserStore, ALinkInPlaceOfTheStoreIsNotFollowed) {
  testing::TempDir elsewhere;
  const auto target = elsewhere / "clipboard";
  // The target holds a well-formed store with mode 0600 and belongs to this user, which leaves the
  // link itself as the only reason to refuse it.
  testing::writeFile(target, SerializeScrapStore({{kIcns, randomBytes(10)}}));
  ::chmod(target.c_str(), 0600);
  std::filesystem::create_symlink(target, storeFile());
  EXPECT_EQ(testing::flavorData(kIcns), std::nullopt);
}

TEST(ScrapStoreFolder, MustBeAbsolutePrivateAndOurOwn) {
  // Without DISPLAY there is no X server to turn to, so the calls below depend on the folder
  // alone.
  testing::ScopedEnvironment display("DISPLAY", std::nullopt);
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  // Each folder breaks a different rule: the first has mode 0755, the second is not absolute, the
  // third does not exist.
  for (const std::string& folder :
       {(dir / "open").string(), std::string("relative/folder"), (dir / "missing").string()}) {
    SCOPED_TRACE(folder);
    testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder);
    EXPECT_EQ(ClearCurrentScrap(), internalScrapErr);
    ScrapRef scrap = nullptr;
    GetCurrentScrap(&scrap);
    EXPECT_EQ(PutScrapFlavor(scrap, kIcns, 0, 3, "abc"), internalScrapErr);
  }
  // Neither the clear nor the put may leave a file behind in a folder that was refused.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "open"));
}

TEST(ScrapStoreFile, MalformedContentsAreRefusedWhole) {
  // The two flavours hold 2 + 5 = 7 bytes. The last case sets the limit to 6, which either would
  // meet alone, so the limit cannot be one for each flavour separately.
  const std::vector<std::uint8_t> good =
      SerializeScrapStore({{kText, testing::asBytes("ab")}, {kIcns, randomBytes(5)}});
  std::vector<ScrapFlavor> flavors;
  ASSERT_TRUE(ParseScrapStore(good, 1000, &flavors));
  ASSERT_EQ(flavors.size(), 2u);
  EXPECT_EQ(flavors[1].bytes, randomBytes(5));

  // Overwrites bytes in a copy of the good store without changing its length, so the patch has to
  // fit between the offset and the end.
  auto with = [&](std::size_t offset, std::vector<std::uint8_t> patch) {
    auto bytes = good;
    std::copy(patch.begin(), patch.end(), bytes.begin() + std::ptrdiff_t(offset));
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t limit;
  };
  // The patches rely on the layout: a big-endian record count at offset 8, the first record at 12,
  // and its data size 8 bytes into the record. The good store has 2 records, so a count of 3
  // promises one too many, and 04 01 makes 1025, which is over the allowed number.
  const std::vector<Case> cases = {
      {"empty", {}, 1000},
      {"other magic", with(0, {'X'}), 1000},
      {"cut in the header", {good.begin(), good.begin() + 10}, 1000},
      {"cut in a record", {good.begin(), good.end() - 1}, 1000},
      {"bytes after the last record",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }(),
       1000},
      {"more records than present", with(8, {0, 0, 0, 3}), 1000},
      {"more records than allowed", with(8, {0, 0, 0x04, 0x01}), 1000},
      {"a size beyond the file", with(12 + 8, {0x7F, 0xFF, 0xFF, 0xFF}), 1000},
      {"a size that wraps", with(12 + 8, {0xFF, 0xFF, 0xFF, 0xFF}), 1000},
      {"data beyond the limit", good, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand so that the check below shows that a refusal empties the list and leaves
    // no older or half-read flavours in it.
    flavors = {{kIcns, {1}}};
    EXPECT_FALSE(ParseScrapStore(c.bytes, c.limit, &flavors));
    EXPECT_TRUE(flavors.empty());
  }
}

TEST_F(OnUserStore, AMalformedStoreIsAnEmptyClipboard) {
  auto bytes = SerializeScrapStore({{kIcns, randomBytes(50)}});
  // This is the top byte of the size, so 50 (0x00000032) becomes 0x10000032, or 268435506.
  bytes[12 + 8] = 0x10;  // a size far beyond the file
  testing::writeFile(storeFile(), bytes);
  ::chmod(storeFile().c_str(), 0600);
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  std::uint32_t count = 0;
  // The refusal reaches the caller as an error together with a count of 0, not as a successful
  // call that found nothing.
  EXPECT_EQ(GetScrapFlavorCount(scrap, &count), internalScrapErr);
  EXPECT_EQ(count, 0u);
  std::int32_t size = 0;
  EXPECT_NE(GetScrapFlavorSize(scrap, kIcns, &size), noErr);
  EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace glyphmint
