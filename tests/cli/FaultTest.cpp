// The real program in a hostile environment: sidecars that cannot be
// written, file-size limits, full file systems, termination in the middle of
// writing and runs racing onto one name. Whatever happens, the icon file and
// its sidecar are the old pair or the new one (at worst the new file without
// a custom icon, never with another picture's), and no temporary file stays.
// Also how often a run reads and writes the sidecar.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/ResourceFork.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

constexpr ResType kIcns = 0x69636E73;  // 'icns'
constexpr ResID kCustomIcon = -16455;
constexpr std::uint16_t kHasCustomIcon = 0x0400;

// Starts the program without waiting for it; its output is dropped.
pid_t startTool(const std::vector<std::string>& args, const fs::path& cwd) {
  // The caller must wait for the returned pid. In the child, _exit leaves without running the test
  // program's exit handlers or writing out its copied output buffers, and 127 marks a program that
  // could not be started.
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    FILE* null = std::freopen("/dev/null", "w", stdout);
    null = std::freopen("/dev/null", "w", stderr);
    (void)null;
    std::vector<char*> argv = {const_cast<char*>(GLYPHMINT_TOOL)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Two different pictures, made by Pillow: a red disc and a blue square.
void makePictures(const fs::path& dir) {
  ASSERT_TRUE(testing::havePillow());
  auto r = testing::runPython(
      "import sys\n"
      "from PIL import Image, ImageDraw\n"
      "a = Image.new('RGBA', (160, 120), (0, 0, 0, 0))\n"
      "ImageDraw.Draw(a).ellipse((20, 10, 140, 110), fill=(200, 60, 30, 255))\n"
      "a.save(sys.argv[1] + '/a.png')\n"
      "b = Image.new('RGBA', (120, 160), (0, 0, 0, 0))\n"
      "ImageDraw.Draw(b).rectangle((10, 30, 110, 130), fill=(30, 60, 200, 200))\n"
      "b.save(sys.argv[1] + '/b.png')\n",
      {dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
}

// What the program makes of each picture, from a clean run elsewhere.
struct Pictures {
  TempDir dir;
  Bytes a, b;  // the icns data
  std::size_t aSidecarSize = 0, bSidecarSize = 0;
  // Keeps the results of undisturbed runs as the yardstick for later comparisons. Each tuple
  // carries pointers to members, so the loop fills a and aSidecarSize first, then b and
  // bSidecarSize. The folder is declared first and therefore exists before this body uses it.
  Pictures() {
    makePictures(dir.path());
    for (auto [name, icns, sidecarSize] :
         {std::tuple{"a", &a, &aSidecarSize}, std::tuple{"b", &b, &bSidecarSize}}) {
      auto r = runTool({std::string(name) + ".png", name}, dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      *icns = readFile(dir / (std::string(name) + ".icns"));
      *sidecarSize = fs::file_size(dir / ("._" + std::string(name) + ".icns"));
    }
  }
  void copyInputsTo(const fs::path& to) const {
    fs::copy_file(dir / "a.png", to / "a.png", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "b.png", to / "b.png", fs::copy_options::overwrite_existing);
  }
};

const Pictures& pictures() {
  // The first caller makes the pictures and later tests share them. The object is never destroyed,
  // so the reference stays valid until the process ends.
  static Pictures* made = new Pictures;
  return *made;
}

// What a sidecar says about the custom icon.
struct IconState {
  bool sidecar = false;
  std::optional<Bytes> icon;  // the 'icns' -16455 resource
  bool flagged = false;       // "has custom icon"
  ResourceForkContents resources;
  AppleDoubleFinderInfo finderInfo{};
};

// A missing sidecar is not an error: ReadAppleDouble must answer noErr and leave file empty, and
// the state then keeps its defaults. With a sidecar, icon stays unset when the fork is empty or
// lacks the resource, so the sidecar field is what tells a sidecar without an icon from none.
IconState iconStateOf(const fs::path& item) {
  IconState state;
  std::optional<AppleDoubleFile> file;
  EXPECT_EQ(ReadAppleDouble(AppleDoublePathFor(item.string()), &file), noErr);
  if (!file) return state;
  state.sidecar = true;
  state.finderInfo = file->finderInfo();
  // Bytes 8 and 9 are the flags word, high byte first: 0x04 and 0x00 give 0x0400, which the mask
  // keeps, while 0x01 and 0x00 give 0x0100 and leave flagged false.
  state.flagged = (state.finderInfo[8] << 8 | state.finderInfo[9]) & kHasCustomIcon;
  if (!file->resourceFork().empty()) {
    EXPECT_EQ(ParseResourceFork(file->resourceFork(), &state.resources), ResourceForkStatus::kOk);
    if (ResourceEntry* r = state.resources.find(kIcns, kCustomIcon)) {
      state.icon = Bytes(r->data.bytes().begin(), r->data.bytes().end());
    }
  }
  return state;
}

std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".glyphmint-", 0) == 0) found.push_back(name);
  }
  return found;
}

// The pair at `dir/out.icns` is one of the pictures' icns data with either
// its own custom icon or none at all.
void expectConsistentPair(const fs::path& dir) {
  // Call this only after the runs on the folder have ended, since one still at work may have its
  // temporary file there. A missing custom icon passes, the other picture's icon does not, and an
  // icon without its flag fails as well.
  EXPECT_EQ(temporaryFilesIn(dir), std::vector<std::string>{});
  const Bytes icns = readFile(dir / "out.icns");
  EXPECT_TRUE(icns == pictures().a || icns == pictures().b) << "icon file of " << icns.size();
  IconState state = iconStateOf(dir / "out.icns");
  if (state.icon) {
    EXPECT_TRUE(*state.icon == icns) << "the sidecar shows another picture";
    EXPECT_TRUE(state.flagged);
  }
}

const std::string kIconNotSet = "glyphmint: Custom icon of 'out' could not be set\n";
const std::string kNotCreated = "glyphmint: File 'out' could not be created\n";

TEST(Faults, ASidecarThatCannotBeWrittenIsReportedAndShowsNoOtherPicture) {
  const Pictures& p = pictures();
  ASSERT_LT(p.b.size() + 64, p.bSidecarSize);
  struct Case {
    const char* what;
    bool olderPair;
    void (*setUp)(const fs::path& dir);
    std::optional<std::size_t> fileSizeLimit;
  };
  const Case cases[] = {
      {"a folder in the sidecar's place", false,
       [](const fs::path& dir) { fs::create_directory(dir / "._out.icns"); }, std::nullopt},
      {"a link in the sidecar's place", true,
       [](const fs::path& dir) {
         fs::remove(dir / "._out.icns");
         fs::create_symlink("elsewhere", dir / "._out.icns");
       },
       std::nullopt},
      {"a size limit that the sidecar passes, first run", false, nullptr, p.b.size() + 32},
      {"a size limit that the sidecar passes, over an older pair", true, nullptr, p.b.size() + 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    p.copyInputsTo(dir.path());
    if (c.olderPair) {
      ASSERT_EQ(runTool({"a.png", "out"}, dir.path()).status, 0);
    }
    const IconState before = iconStateOf(dir / "out.icns");
    if (c.setUp) c.setUp(dir.path());

    auto r = runTool({"b.png", "out"}, dir.path(), {.fileSizeLimit = c.fileSizeLimit});
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err, kIconNotSet);
    EXPECT_EQ(r.out.find("Success!"), std::string::npos);
    EXPECT_EQ(readFile(dir / "out.icns"), p.b) << "the new icon file stays";
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});

    const fs::path sidecar = dir / "._out.icns";
    if (c.setUp) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(sidecar)) ||
                  fs::is_symlink(fs::symlink_status(sidecar)))
          << "what is in the sidecar's place is left alone";
    } else if (!c.olderPair) {
      EXPECT_FALSE(fs::exists(sidecar)) << "no blank sidecar on a first run";
    } else {
      IconState after = iconStateOf(dir / "out.icns");
      ASSERT_TRUE(after.sidecar);
      EXPECT_FALSE(after.icon) << "the old picture's icon is gone";
      EXPECT_FALSE(after.flagged);
      // Everything else of the older sidecar is still there.
      EXPECT_EQ(after.resources.resourceCount() + 1, before.resources.resourceCount());
      EXPECT_TRUE(std::equal(after.finderInfo.begin(), after.finderInfo.begin() + 8,
                             before.finderInfo.begin()));
    }
  }
}

TEST(Faults, AFailedIconFileWriteLeavesTheOlderPair) {
  const Pictures& p = pictures();
  for (bool fullFileSystem : {false, true}) {
    SCOPED_TRACE(fullFileSystem ? "full file system" : "file-size limit below the icon file");
    TempDir dir;
    // Unmounted on every way out of the case, before the folder goes.
    struct Mount {
      const fs::path& at;
      bool mounted = false;
      ~Mount() {
        if (mounted) umount2(at.c_str(), MNT_DETACH);
      }
    } small{dir.path()};
    if (fullFileSystem) {
      small.mounted = mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") == 0;
      if (!small.mounted) {
        std::printf("no tmpfs could be mounted; full file system not tried\n");
        continue;
      }
    }
    p.copyInputsTo(dir.path());
    ASSERT_EQ(runTool({"a.png", "out"}, dir.path()).status, 0);
    const Bytes oldIcns = readFile(dir / "out.icns");
    const Bytes oldSidecar = readFile(dir / "._out.icns");
    std::optional<std::size_t> limit;
    if (fullFileSystem) {
      // Leave room for less than half the new icon file.
      struct statvfs room;
      ASSERT_EQ(statvfs(dir.path().c_str(), &room), 0);
      const std::size_t free = room.f_bavail * room.f_frsize;
      ASSERT_GT(free, p.b.size() / 2);
      testing::writeFile(dir / "filler", Bytes(free - p.b.size() / 2, 0xAA));
    } else {
      limit = p.b.size() / 2;
    }

    auto r = runTool({"b.png", "out"}, dir.path(), {.fileSizeLimit = limit});
    EXPECT_EQ(r.status, 73) << "not killed by a signal";
    EXPECT_EQ(r.err, kNotCreated);
    EXPECT_EQ(readFile(dir / "out.icns"), oldIcns);
    EXPECT_EQ(readFile(dir / "._out.icns"), oldSidecar);
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
  }
}

TEST(Faults, TerminationWhileWritingLeavesAConsistentPair) {
  const Pictures& p = pictures();
  TempDir dir;
  p.copyInputsTo(dir.path());
  ASSERT_EQ(runTool({"a.png", "out"}, dir.path()).status, 0);

  // How long a whole run takes here; the kills are spread over its second
  // half and a little past it, where the files are written.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runTool({"b.png", "out"}, dir.path()).status, 0);
  const auto runTime = std::chrono::steady_clock::now() - start;

  constexpr int kTrials = 40;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Signals repeat every three trials and pictures every two, so any six trials in a row cover
    // each pairing. Each trial starts over the pair that the one before left behind.
    const int signalNumber = trial % 3 == 0 ? SIGINT : trial % 3 == 1 ? SIGTERM : SIGHUP;
    pid_t pid = startTool({trial % 2 ? "a.png" : "b.png", "out"}, dir.path());
    // The factor grows from 0.4 at trial 0 to 0.4 + 0.8 * 39 / 40 = 1.18 at the last, so a run may
    // be over before its signal is sent. It has not been waited for by then, so its pid cannot
    // have passed to another process.
    std::this_thread::sleep_for(runTime * (0.4 + 0.8 * trial / kTrials));
    kill(pid, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A run either completes or dies of the very signal it was sent; an ordinary exit with an
    // error status fails.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == signalNumber))
        << "status " << status;
    expectConsistentPair(dir.path());
  }
}

TEST(Faults, RacingRunsLeaveOnePair) {
  const Pictures& p = pictures();
  TempDir dir;
  p.copyInputsTo(dir.path());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> runs;
    for (int i = 0; i < 16; ++i)
      runs.push_back(startTool({i % 2 ? "a.png" : "b.png", "out"}, dir.path()));
    // All 16 runs must end before the folder is looked at. Later rounds start over the pair left
    // by the one before, so only the first races onto an unused name.
    for (pid_t pid : runs) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    expectConsistentPair(dir.path());
    EXPECT_TRUE(iconStateOf(dir / "out.icns").icon) << "the last run's icon is in place";
  }
}

TEST(Faults, AReplacedIconFileDropsSetIdBitsAndKeepsItsAttributes) {
  const Pictures& p = pictures();
  TempDir dir;
  p.copyInputsTo(dir.path());
  ASSERT_EQ(runTool({"a.png", "out"}, dir.path()).status, 0);
  const fs::path out = dir / "out.icns";
  // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755. The mask 07777 below
  // keeps those bits in view, so a result of 0755 shows that they went and the plain permissions
  // stayed.
  ASSERT_EQ(chmod(out.c_str(), 06755), 0);
  const std::string note = "kept";
  const bool userAttributes =
      setxattr(out.c_str(), "user.glyphmint.note", note.data(), note.size(), 0) == 0;

  auto r = runTool({"b.png", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (userAttributes) {
    char value[16] = {};
    EXPECT_EQ(getxattr(out.c_str(), "user.glyphmint.note", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), note);
  }
  EXPECT_EQ(readFile(out), p.b);
}

// A run opens the sidecar once, writes it once to give the file its icon,
// and once more before the swap when the older file's icon shows another
// picture; nothing when the picture is the same.
TEST(SidecarTraffic, ARunReadsTheSidecarOnceAndWritesOnlyWhatChanges) {
  const Pictures& p = pictures();
  struct Case {
    const char* what;
    const char* older;  // picture of an older pair, or null
    int opens, writes;
  };
  const Case cases[] = {
      {"first run", nullptr, 0, 1},
      {"over a pair of another picture", "a.png", 1, 2},
      {"over a pair of the same picture", "b.png", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    p.copyInputsTo(dir.path());
    if (c.older) {
      ASSERT_EQ(runTool({c.older, "out"}, dir.path()).status, 0);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the older pair is made, so only the measured run is counted. A file
    // moved into place gives IN_MOVED_TO and one created under its own name gives IN_CREATE;
    // either counts as a write.
    inotify_add_watch(watch, dir.path().c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO);
    ASSERT_EQ(runTool({"b.png", "out"}, dir.path()).status, 0);
    int opens = 0, writes = 0;
    alignas(inotify_event) char buffer[65536];
    // The run is over, so its events are already queued; the non-blocking read returns -1 once
    // they are used up, which ends the loop.
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len && std::string(event->name) == "._out.icns") {
          opens += (event->mask & IN_OPEN) != 0;
          writes += (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        }
        // Records vary in length: a fixed header, then len bytes of name padded with nulls. For
        // events on the folder itself len is 0.
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(writes, c.writes);
    // This opens the sidecar too, so it has to come after the counting. An unset icon never equals
    // p.b.
    EXPECT_EQ(iconStateOf(dir / "out.icns").icon, p.b);
  }
}

}  // namespace
}  // namespace glyphmint::cli_test
