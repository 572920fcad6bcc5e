// The clipboard on a real X server, with xclip as the other program: what we
// put is served to it, what it offers is read, and our owner process lives
// exactly as long as it owns the clipboard.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ClipboardFixtures.h"

namespace glyphmint {
namespace {

using testing::OnX11Clipboard;
using testing::randomBytes;
using testing::SeenFlavor;

constexpr ScrapFlavorType kIcns = fourCC("icns");
constexpr ScrapFlavorType kUtf8 = fourCC("utf8");

// Built from the iterator range, so null bytes inside the data survive the comparison with the
// output of xclip.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A newline at the end of the text adds no empty last entry, so the result can be compared
// directly with a list of target names.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Polls the recorded owners without waiting, since the record also keeps those that have already
// ended. It returns -1 both for no live owner and for several, so one comparison with -1 covers
// either case.
pid_t onlyLiveOwner() {
  pid_t live = -1;
  int count = 0;
  for (pid_t pid : ScrapOwnerProcesses())
    if (!testing::waitForExit(pid, std::chrono::milliseconds(0))) {
      live = pid;
      ++count;
    }
  return count == 1 ? live : -1;
}

TEST_F(OnX11Clipboard, WhatWePutIsServedToAnotherProgram) {
  const auto icns = randomBytes(5000);
  ASSERT_TRUE(testing::putFlavors({{kIcns, icns}}));

  const testing::CommandResult data = xclipOut("image/x-icns");
  ASSERT_EQ(data.status, 0) << data.err;
  EXPECT_EQ(data.out, text(icns));
  // TARGETS and TIMESTAMP belong to the selection itself. FlavorForTargetName gives no flavour for
  // them, which is why the list of flavours below holds only icns.
  EXPECT_EQ(lines(xclipOut("TARGETS").out),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "image/x-icns"}));
  EXPECT_EQ(testing::listedFlavors(), std::vector<ScrapFlavorType>{kIcns});
}

TEST_F(OnX11Clipboard, FlavoursPutOneAfterAnotherAreServedTogetherByOneOwner) {
  const auto icns = randomBytes(700);
  // Counted before the puts because the record may already hold owners from earlier in this
  // process. Only the difference is compared.
  const std::size_t ownersBefore = ScrapOwnerProcesses().size();
  ASSERT_TRUE(testing::putFlavors({{kUtf8, testing::asBytes("caf\xC3\xA9")},
                                   {fourCC("abcd"), randomBytes(9, 2)},
                                   {kIcns, icns}}));

  EXPECT_EQ(lines(xclipOut("TARGETS").out),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING",
                                      "application/x-mac-flavor-61626364", "image/x-icns"}));
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "caf\xC3\xA9");
  EXPECT_EQ(testing::listedFlavors(), (std::vector<ScrapFlavorType>{kUtf8, fourCC("abcd"), kIcns}));
  EXPECT_EQ(testing::flavorData(fourCC("abcd")), randomBytes(9, 2));
  EXPECT_EQ(testing::flavorData(kIcns), icns);
  // Each put started an owner that took the clipboard from the one before.
  ASSERT_EQ(ScrapOwnerProcesses().size() - ownersBefore, 3u);
  EXPECT_NE(onlyLiveOwner(), -1);
}

TEST_F(OnX11Clipboard, ReadsWhatAnotherProgramOffersUnderItsTargetName) {
  struct Case {
    const char* target;
    ScrapFlavorType type;
  };
  for (const Case& c : {Case{"image/x-icns", kIcns}, Case{"text/html", fourCC("HTML")},
                        Case{"application/x-mac-flavor-00000007", 7}}) {
    SCOPED_TRACE(c.target);
    const auto bytes = randomBytes(3000, 7);
    // xclip has to keep running during the reads: an X server stores no copy of a selection, and
    // its owner answers each request.
    auto xclip = xclipIn(c.target, bytes);
    EXPECT_EQ(testing::listedFlavors(), std::vector<ScrapFlavorType>{c.type});
    EXPECT_EQ(testing::flavorData(c.type), bytes);
  }
  // A name of no known kind stands for a flavour that no four characters name.
  auto xclip = xclipIn("text/x-moz-url", testing::asBytes("https://example.org"));
  const auto listed = testing::listedFlavors();
  ASSERT_EQ(listed.size(), 1u);
  // A zero top byte marks a type made up for an unknown name. The test reads with the listed type
  // and does not assume its value.
  EXPECT_EQ(listed[0] >> 24, 0u);
  EXPECT_EQ(testing::flavorData(listed[0]), testing::asBytes("https://example.org"));
}

TEST_F(OnX11Clipboard, ClearingLeavesNoOwnerAndEndsTheOneThereWas) {
  auto xclip = xclipIn("image/x-icns", randomBytes(10));
  ASSERT_EQ(ClearCurrentScrap(), noErr);
  // Clearing must take the selection away from a foreign program too, and xclip exits once it has
  // lost it.
  EXPECT_TRUE(testing::waitForExit(xclip->pid(), std::chrono::seconds(5)));
  EXPECT_TRUE(testing::listedFlavors().empty());
  EXPECT_EQ(testing::flavorData(kIcns), std::nullopt);
  EXPECT_NE(xclipOut("TARGETS").status, 0);
}

TEST_F(OnX11Clipboard, OwnerEndsWhenAnotherProgramTakesTheClipboard) {
  ASSERT_TRUE(testing::putFlavors({{kIcns, randomBytes(100)}}));
  const pid_t owner = onlyLiveOwner();
  ASSERT_NE(owner, -1);
  // This wait is expected to run out. It shows that the owner does not end by itself, so its exit
  // further down can be put down to the takeover.
  EXPECT_FALSE(testing::waitForExit(owner, std::chrono::milliseconds(200)));

  auto xclip = xclipIn("UTF8_STRING", testing::asBytes("taken"));
  // The owner learns of its loss through an event from the server, so its exit is given some time.
  EXPECT_TRUE(testing::waitForExit(owner, std::chrono::seconds(5)));
  EXPECT_EQ(testing::flavorData(kUtf8), testing::asBytes("taken"));
}

TEST_F(OnX11Clipboard, OwnerOutlivesTheProcessThatPutTheDataAndKeepsNothingOfIt) {
  const auto icns = randomBytes(2000, 3);
  testing::TempDir dir;
  // The owner is recorded in the memory of the forked child, where this process cannot see it, so
  // its process number comes back through a pipe.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t putter = fork();
  if (putter == 0) {
    // An open file of the caller's that must not reach the owner.
    const int secret = ::open((dir / "secret").c_str(), O_CREAT | O_WRONLY, 0600);
    (void)secret;
    const bool ok = testing::putFlavors({{kIcns, icns}});
    const std::vector<pid_t> owners = ScrapOwnerProcesses();
    const pid_t owner = owners.empty() ? -1 : owners.back();
    (void)!write(pipeFds[1], &owner, sizeof owner);
    _exit(ok ? 0 : 1);
  }
  // With its own write end closed, this process gets end of file if the child dies before writing.
  // Otherwise the read would block for good.
  close(pipeFds[1]);
  pid_t owner = -1;
  ASSERT_EQ(read(pipeFds[0], &owner, sizeof owner), ssize_t(sizeof owner));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(putter, &status, 0), putter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(owner, 0);

  EXPECT_EQ(xclipOut("image/x-icns").out, text(icns));
  // A session of its own keeps the owner clear of the hangup and keyboard signals that the
  // terminal sends to the session of its starter.
  EXPECT_NE(getsid(owner), getsid(0));
  std::vector<std::string> descriptors;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(owner) + "/fd")) {
    // With an error code, a descriptor that closes between listing and reading gives an empty name
    // and does not throw.
    std::error_code error;
    descriptors.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  for (const std::string& target : descriptors) {
    EXPECT_EQ(target.find("secret"), std::string::npos);
    EXPECT_EQ(target.find("pipe:"), std::string::npos) << "a pipe of its starter";
  }
  // Standard input, output and error, and the connection to the display.
  EXPECT_EQ(descriptors.size(), 4u);
  // The owner has outlived its starter and would go on serving the clipboard, so the test ends it
  // by process number.
  testing::endProcess(owner);
}

TEST_F(OnX11Clipboard, FourMegabytesGoThroughIncrementalTransfersBothWays) {
  const auto large = randomBytes(4 << 20, 4);
  ASSERT_TRUE(testing::putFlavors({{kIcns, large}}));
  const testing::CommandResult out = xclipOut("image/x-icns");
  ASSERT_EQ(out.status, 0) << out.err;
  // Compared inside EXPECT_TRUE so that a mismatch reports a length and does not print megabytes
  // of data.
  EXPECT_TRUE(out.out == text(large)) << "xclip read " << out.out.size() << " bytes";

  auto xclip = xclipIn("image/x-icns", large);
  EXPECT_TRUE(testing::flavorData(kIcns) == large);
}

TEST_F(OnX11Clipboard, DataBeyondTheSizeLimitIsRefusedWhateverItsOwnerAnnounces) {
  // The limit is 65536 bytes. The sizes tried below are 102400, which still fits in one property,
  // and 2097152, which arrives in chunks.
  ScopedScrapFlavorSizeLimit limit(64 << 10);
  // In one property, and in INCR chunks whose announced total is ignored.
  for (std::size_t size : {std::size_t(100) << 10, std::size_t(2) << 20}) {
    SCOPED_TRACE(size);
    auto xclip = xclipIn("image/x-icns", randomBytes(size));
    ScrapRef scrap = nullptr;
    GetCurrentScrap(&scrap);
    std::int32_t got = 0;
    EXPECT_EQ(GetScrapFlavorSize(scrap, kIcns, &got), illegalScrapFlavorSizeErr);
    EXPECT_EQ(got, 0);
  }
  // Exactly 65536 bytes are still accepted, so the limit is inclusive. The put further down is one
  // byte larger, 65537, and is refused.
  auto within = xclipIn("image/x-icns", randomBytes(64 << 10));
  EXPECT_EQ(testing::flavorData(kIcns), randomBytes(64 << 10));

  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  const auto tooLarge = randomBytes((64 << 10) + 1);
  EXPECT_EQ(PutScrapFlavor(scrap, kIcns, 0, std::int32_t(tooLarge.size()), tooLarge.data()),
            illegalScrapFlavorSizeErr);
  // A negative size gives the same error as one that is too large.
  EXPECT_EQ(PutScrapFlavor(scrap, kIcns, 0, -1, tooLarge.data()), illegalScrapFlavorSizeErr);
}

TEST_F(OnX11Clipboard, AnOwnerThatDoesNotAnswerIsGivenUpOn) {
  auto xclip = xclipIn("image/x-icns", randomBytes(10));
  // A stopped process keeps its connection and so remains the owner, but it answers nothing.
  // Killing it would not do, because the server drops the ownership of a client that has gone.
  ASSERT_EQ(kill(xclip->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  // Starts at 7 so that the 0 below must come from the failing call.
  std::uint32_t count = 7;
  EXPECT_NE(GetScrapFlavorCount(scrap, &count), noErr);
  EXPECT_EQ(count, 0u);
  std::int32_t size = 0;
  EXPECT_NE(GetScrapFlavorSize(scrap, kIcns, &size), noErr);
  EXPECT_EQ(size, 0);
  // Liveness, not speed: each step waits a few seconds at most.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A stopped process does not act on signals such as SIGTERM until it continues, so it is woken
  // before the test lets go of it.
  kill(xclip->pid(), SIGCONT);
}

TEST_F(OnX11Clipboard, StaleReferencesAreRefused) {
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  std::uint32_t count = 0;
  EXPECT_EQ(GetScrapFlavorCount(nullptr, &count), badScrapRefErr);
  // The address of a local gives a reference that is not null and yet was not handed out by
  // GetCurrentScrap, so a check for null alone would let it through.
  int other = 0;
  EXPECT_EQ(PutScrapFlavor(reinterpret_cast<ScrapRef>(&other), kIcns, 0, 0, nullptr),
            badScrapRefErr);
}

}  // namespace
}  // namespace glyphmint
