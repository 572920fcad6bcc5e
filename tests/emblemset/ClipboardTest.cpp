// Icon sets through the clipboard, on the X11 clipboard with xclip as the
// other program and on the user's store without a display.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "emblemset/Emblemset.h"
#include "platform/memory/Handle.h"
#include "platform/memory/HandleAllocationFailure.h"
#include "tests/support/ClipboardFixtures.h"

// The two clipboards under short names of the global namespace: each test's
// name ends in the name of the type it runs with, and gtest prints that name
// with its namespaces.
struct X11Clipboard : glyphmint::testing::OnX11Clipboard {};
struct UserStoreClipboard : glyphmint::testing::OnUserStore {};

namespace glyphmint {
namespace {

using testing::randomBytes;

constexpr ScrapFlavorType kIcns = fourCC("icns");
constexpr ScrapFlavorType kUtf8 = fourCC("utf8");

// The handle is moved into the set, which then holds the only copy these tests have of the bytes
// in handle memory.
std::unique_ptr<Emblemset> setHolding(const std::vector<std::uint8_t>& bytes) {
  Handle handle = NewHandleWithBytes(bytes);
  return Emblemset::emblemsetWithEmblemsetHandle(std::move(handle));
}

// Copies the bytes into a vector, so that they can be compared after the set changes or goes away.
std::vector<std::uint8_t> dataOf(const Emblemset& set) {
  const auto bytes = set.emblemsetData().bytes();
  return {bytes.begin(), bytes.end()};
}

// The same behaviour on both clipboards.
template <typename Clipboard>
class ClipboardExchange : public Clipboard {};

using Clipboards = ::testing::Types<X11Clipboard, UserStoreClipboard>;
TYPED_TEST_SUITE(ClipboardExchange, Clipboards);

TYPED_TEST(ClipboardExchange, WhatOneSetPutsANewSetTakesByteForByte) {
  // Any bytes: neither side looks at them as icns data. 300 KB goes in INCR
  // chunks on X11.
  for (std::size_t size : {std::size_t(0), std::size_t(16), std::size_t(300000)}) {
    SCOPED_TRACE(size);
    // Seeding with the size makes the contents differ from round to round, so data left over from
    // the round before cannot pass for the new data.
    const auto bytes = randomBytes(size, unsigned(size));
    auto set = setHolding(bytes);
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->putOnScrap());
    EXPECT_EQ(dataOf(*set), bytes);  // unchanged by putting

    // This holds for size 0 too: a set without bytes still puts an icns flavour, and its presence
    // is what counts, not its length.
    EXPECT_TRUE(Emblemset::canInitWithScrap());
    EXPECT_EQ(testing::listedFlavors(), std::vector<ScrapFlavorType>{kIcns});
    auto taken = Emblemset::emblemsetWithScrap();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(dataOf(*taken), bytes);
  }
}

TYPED_TEST(ClipboardExchange, PuttingLeavesNothingOfWhatTheClipboardHeld) {
  // The old icns data is 5 bytes and the new is 40, so leftovers of either old flavour would show.
  // The last check builds the 40 bytes again from the same seed.
  ASSERT_TRUE(testing::putFlavors({{kUtf8, testing::asBytes("old")}, {kIcns, randomBytes(5)}}));
  auto set = setHolding(randomBytes(40, 9));
  ASSERT_TRUE(set->putOnScrap());
  EXPECT_EQ(testing::listedFlavors(), std::vector<ScrapFlavorType>{kIcns});
  EXPECT_EQ(testing::flavorData(kUtf8), std::nullopt);
  EXPECT_EQ(testing::flavorData(kIcns), randomBytes(40, 9));
}

TYPED_TEST(ClipboardExchange, AnIcnsFlavourAnywhereInTheListIsFound) {
  struct Case {
    const char* name;
    std::vector<testing::SeenFlavor> flavors;
    bool found;
  };
  const std::vector<Case> cases = {
      {"icns alone", {{kIcns, randomBytes(8)}}, true},
      {"icns after others",
       {{kUtf8, testing::asBytes("x")}, {fourCC("PNGf"), randomBytes(4)}, {kIcns, randomBytes(8)}},
       true},
      {"icns before another", {{kIcns, randomBytes(8)}, {kUtf8, testing::asBytes("x")}}, true},
      {"others only", {{kUtf8, testing::asBytes("x")}, {fourCC("PNGf"), randomBytes(4)}}, false},
      {"nothing", {}, false},
  };
  // One clipboard serves all the cases, so each put has to replace what the case before left:
  // "others only" follows a list that held icns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::putFlavors(c.flavors));
    EXPECT_EQ(Emblemset::canInitWithScrap(), c.found);
  }
}

TYPED_TEST(ClipboardExchange, WithoutAnIcnsFlavourTheSetIsEmpty) {
  for (const auto& flavors : {std::vector<testing::SeenFlavor>{},
                              std::vector<testing::SeenFlavor>{{kUtf8, testing::asBytes("x")}}}) {
    ASSERT_TRUE(testing::putFlavors(flavors));
    std::unique_ptr<Emblemset> set = Emblemset::emblemsetWithScrap();
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->emblemsetData());
    EXPECT_EQ(set->emblemsetData().size(), 0u);
  }
}

TYPED_TEST(ClipboardExchange, NoMemoryForTheDataGivesNoSet) {
  ASSERT_TRUE(setHolding(randomBytes(64))->putOnScrap());
  ScopedHandleAllocationFailure noMemory;
  EXPECT_EQ(Emblemset::emblemsetWithScrap(), nullptr);
}

using ClipboardWithXclip = testing::OnX11Clipboard;

TEST_F(ClipboardWithXclip, ReadsOurSetAsIcnsData) {
  const auto bytes = randomBytes(20000, 5);
  ASSERT_TRUE(setHolding(bytes)->putOnScrap());
  const testing::CommandResult data = xclipOut("image/x-icns");
  ASSERT_EQ(data.status, 0) << data.err;
  // Compared inside EXPECT_TRUE, so a mismatch does not print 20,000 raw bytes.
  EXPECT_TRUE(data.out == std::string(bytes.begin(), bytes.end()));
  // The line break belongs to the match: it makes the target name end there, so a longer name with
  // the same start does not count.
  EXPECT_NE(xclipOut("TARGETS").out.find("image/x-icns\n"), std::string::npos);
}

TEST_F(ClipboardWithXclip, GivesUsTheIcnsDataItOffers) {
  const auto bytes = randomBytes(20000, 6);
  auto xclip = xclipIn("image/x-icns", bytes);
  EXPECT_TRUE(Emblemset::canInitWithScrap());
  auto set = Emblemset::emblemsetWithScrap();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(dataOf(*set), bytes);

  // An X11 selection has one owner at a time, so this second xclip takes it from the first and the
  // icns offer is gone.
  auto text = xclipIn("UTF8_STRING", testing::asBytes("no icon"));
  EXPECT_FALSE(Emblemset::canInitWithScrap());
}

// xclip answers every target it is asked for with the one thing it holds:
// only a flavour listed in TARGETS, and data of the type asked for, count.
TEST_F(ClipboardWithXclip, OtherFlavoursNeverPassForIcnsData) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto more = randomBytes(200, 3);
  png.insert(png.end(), more.begin(), more.end());
  struct Case {
    const char* target;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"UTF8_STRING", testing::asBytes("hello\n")},
      {"text/html", testing::asBytes("<p>hello</p>")},
      {"image/png", png},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto xclip = xclipIn(c.target, c.bytes);
    EXPECT_FALSE(Emblemset::canInitWithScrap());
    std::unique_ptr<Emblemset> set = Emblemset::emblemsetWithScrap();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->emblemsetData().size(), 0u);
  }
  // Without -t, xclip gives its text for any target asked for, icns too.
  testing::TempDir dir;
  testing::writeFile(dir / "text", std::string("hello\n"));
  testing::BackgroundProcess plain({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                   (dir / "text").string());
  for (int i = 0; i < 500 && xclipOut("image/x-icns").out != "hello\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(xclipOut("image/x-icns").out, "hello\n");
  EXPECT_FALSE(Emblemset::canInitWithScrap());
  std::unique_ptr<Emblemset> set = Emblemset::emblemsetWithScrap();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->emblemsetData().size(), 0u);
}

// An owner that goes on answering, a chunk now and then, never ends the
// transfer: the whole of it is given up on after a few seconds.
TEST_F(ClipboardWithXclip, AnIncrementalTransferIsBoundedAsAWhole) {
  auto xclip = xclipIn("image/x-icns", randomBytes(std::size_t(4) << 20, 8));
  std::atomic<bool> done{false};
  // xclip runs for a moment in every 2.5 s: each chunk comes within the
  // time for one step, the whole would take minutes.
  std::thread slow([&] {
    while (!done) {
      kill(xclip->pid(), SIGSTOP);
      for (int i = 0; i < 25 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(xclip->pid(), SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  std::int32_t size = 0;
  const OSStatus status = GetScrapFlavorSize(scrap, kIcns, &size);
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  slow.join();
  kill(xclip->pid(), SIGCONT);
  EXPECT_NE(status, noErr);
  EXPECT_EQ(size, 0);
  // TARGETS and the data, each at most five seconds.
  EXPECT_LT(took, std::chrono::seconds(12));
}

using ClipboardOnStore = testing::OnUserStore;

TEST_F(ClipboardOnStore, PuttingReportsAClipboardThatCannotTakeTheData) {
  // The mode becomes 0750: the owner can still write, but the group may now read and enter the
  // folder. The put must report failure and leave no store file behind.
  std::filesystem::permissions(folder(), std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec);
  EXPECT_FALSE(setHolding(randomBytes(10))->putOnScrap());
  EXPECT_FALSE(std::filesystem::exists(storeFile()));
}

// Reads to the end of the stream without asking for a size, which suits /proc files since they
// report a size of 0. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The values serve as exit codes of the child process. The wanted outcome is 0, and the others
// follow the order of the numbers in the failure message of the test below.
enum MappingResult { kMappedOnlyAfter = 0, kNoServer, kMappedBefore, kNotMappedAfter };

MappingResult LibxcbMappingAroundFirstClipboardCall() {
  auto mapped = [] { return ReadText("/proc/self/maps").find("/libxcb") != std::string::npos; };
  testing::XvfbServer server;
  if (!server.running()) return kNoServer;
  testing::ScopedEnvironment display("DISPLAY", server.display());
  if (mapped()) return kMappedBefore;
  (void)Emblemset::canInitWithScrap();
  return mapped() ? kMappedOnlyAfter : kNotMappedAfter;
}

// libxcb is opened by the first clipboard call, never before.
TEST(ClipboardLibrary, IsMappedOnlyOnceTheClipboardIsUsed) {
  if (!testing::haveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is needed";
  // A fresh process (the test program started again for this test alone).
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The threadsafe style runs the test program again instead of only forking. A plain fork would
  // inherit libxcb from earlier X11 tests in this process and report 2.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function has returned by the time _Exit runs, so its server and environment objects are
  // already destroyed; _Exit itself runs no destructors.
  EXPECT_EXIT(std::_Exit(LibxcbMappingAroundFirstClipboardCall()),
              ::testing::ExitedWithCode(kMappedOnlyAfter), "")
      << "1: no X server, 2: mapped before any clipboard call, 3: not mapped after one";
  // The flag is global to the program, so the former style is put back for later tests.
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(ClipboardWithXclip, TheImageRunOpensNoClipboardLibrary) {
  const std::filesystem::path tool =
      std::filesystem::path(GLYPHMINT_BINARY_DIR) / "cli" / "glyphmint";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the tool is not built";
  testing::TempDir dir;
  std::filesystem::copy_file(std::filesystem::path(GLYPHMINT_SOURCE_DIR) / "examples" / "logo.png",
                             dir / "logo.png");
  // The dynamic loader reports every library it opens, dlopen included.
  testing::ScopedEnvironment debug("LD_DEBUG", "files");
  const testing::CommandResult run = testing::runCommand({tool.string(), "logo.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Finding libpng proves that the loader's report arrived. Without this check an empty report
  // would make the libxcb check below pass for nothing.
  ASSERT_NE(run.err.find("file=libpng"), std::string::npos) << "LD_DEBUG gave no report";
  EXPECT_EQ(run.err.find("libxcb"), std::string::npos);
}

}  // namespace
}  // namespace glyphmint
