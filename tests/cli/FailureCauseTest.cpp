// Why a run failed: emblem names the cause of every failure (the system's
// reason, or the decoder's with its figures), while glyphmint keeps its one
// message per kind of failure. Runs that need another user's view run as
// nobody (65534) through setpriv.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emblemset/Emblemset.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

// A PNG of side × side pixels (header and one small IDAT: enough for the
// pixel limit to be checked), or an ordinary 64-pixel picture.
void makePng(const fs::path& path, unsigned side, bool ordinary) {
  const CommandResult r = runPython(
      "import sys, zlib, struct\n"
      "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + "
      "struct.pack('>I', zlib.crc32(t + d))\n"
      "side = int(sys.argv[2])\n"
      "rows = b''.join(b'\\0' + b'\\x80' * (4 * side) for _ in range(side)) "
      "if sys.argv[3] == '1' else b'\\0' * 64\n"
      "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', "
      "struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) "
      "+ chunk(b'IEND', b''))\n",
      {path.string(), std::to_string(side), ordinary ? "1" : "0"});
  ASSERT_EQ(r.status, 0) << r.err;
}

class FailureCause : public ::testing::Test {
 protected:
  void SetUp() override {
    // Others must reach the folder for the runs as nobody.
    ::chmod(dir.path().c_str(), 0755);
    makePng(dir / "ok.png", 64, true);
  }
  TempDir dir;
};

TEST_F(FailureCause, EmblemNamesTheCauseOfEveryInputMistake) {
  const fs::path& d = dir.path();
  {
    std::vector<std::uint8_t> png = testing::readFile(d / "ok.png");
    png.resize(png.size() / 2);
    testing::writeFile(d / "cut.png", png);
  }
  testing::writeFile(d / "empty.png", std::string());
  testing::writeFile(d / "secret.png", testing::readFile(d / "ok.png"));
  ::chmod((d / "secret.png").c_str(), 0600);
  fs::create_symlink("gone.png", d / "dangling.png");
  fs::create_directory(d / "folder");
  makePng(d / "huge.png", 20000, false);
  testing::writeFile(d / "plain.txt", std::string("just some words\n"));
  fs::create_directory(d / "locked");
  ::chmod((d / "locked").c_str(), 0555);

  struct Case {
    std::vector<std::string> args;
    RunLimits limits;
    int status;
    std::string message;  // what emblem says, whole
  } cases[] = {
      {{"make", "cut.png", "x.icns"},
       {},
       65,
       "Image 'cut.png' could not be read: PNG data truncated at byte"},
      {{"make", "empty.png", "x.icns"}, {}, 65, "Image 'empty.png' could not be read: empty"},
      {{"make", "secret.png", "x.icns"},
       {.asNobody = true},
       65,
       "Image 'secret.png' could not be read: Permission denied"},
      {{"make", "dangling.png", "x.icns"},
       {},
       65,
       "Image 'dangling.png' could not be read: No such file or directory"},
      {{"make", "huge.png", "x.icns"},
       {},
       65,
       "Image 'huge.png' could not be read: the picture of 20000 x 20000 pixels is larger than "
       "the limit of 268435456 pixels"},
      {{"make", "plain.txt", "x.icns"}, {}, 65, "Image 'plain.txt' is not in a supported format"},
      {{"info", "folder"}, {}, 65, "File 'folder' could not be read: Is a directory"},
      {{"make", "ok.png", "missing/x.icns"},
       {},
       73,
       "File 'missing/x.icns' could not be created: No such file or directory"},
      {{"make", "ok.png", "locked/x.icns"},
       {.asNobody = true},
       73,
       "File 'locked/x.icns' could not be created: Permission denied"},
      {{"make", "ok.png", "x.icns"},
       {.fileSizeLimit = 4096},
       73,
       "File 'x.icns' could not be created: File too large"},
  };
  // A build in a folder closed to others cannot be run as nobody.
  const bool nobodyCanRun = ::geteuid() == 0 && testing::OthersCanRun(GLYPHMINT_EMBLEM);
  for (const Case& c : cases) {
    if (c.limits.asNobody && !nobodyCanRun) continue;
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CommandResult r = emblem(c.args, d, c.limits);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("emblem: " + c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(d / "x.icns"));
}

TEST_F(FailureCause, AFullFileSystemIsNamed) {
  const fs::path full = dir / "full";
  fs::create_directory(full);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs could be mounted";
  // Filled to the last block.
  testing::writeFile(full / "filler", std::vector<std::uint8_t>(64 << 10, 0));
  const CommandResult r = emblem({"make", "ok.png", "full/x.icns"}, dir.path());
  EXPECT_EQ(r.status, 73);
  EXPECT_EQ(r.err, "emblem: File 'full/x.icns' could not be created: No space left on device\n");
  ::umount2(full.c_str(), MNT_DETACH);
}

TEST_F(FailureCause, GlyphmintKeepsItsMessages) {
  const fs::path& d = dir.path();
  testing::writeFile(d / "empty.png", std::string());
  fs::create_symlink("gone.png", d / "dangling.png");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"empty.png"}, 65, "glyphmint: Image 'empty.png' is not in a supported format\n"},
      {{"dangling.png"}, 65, "glyphmint: Image 'dangling.png' is not in a supported format\n"},
      {{"ok.png", "missing/x.icns"}, 73, "glyphmint: File 'missing/x.icns' could not be created\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CommandResult r = runTool(c.args, d);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// The library's record: a failure's cause, and none left over once a later
// operation has started.
TEST_F(FailureCause, LibraryKeepsTheLastCause) {
  EXPECT_EQ(Emblemset::emblemsetWithContentsOfFile((dir / "nothing.icns").string()), nullptr);
  EXPECT_EQ(Emblemset::lastError().code, ENOENT);
  EXPECT_EQ(Emblemset::lastError().text, "No such file or directory");

  std::unique_ptr<Emblemset> set = Emblemset::emblemset();
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->writeToFile((dir / "empty.icns").string()));
  EXPECT_TRUE(Emblemset::lastError().empty());
  EXPECT_FALSE(set->writeToFile(dir.path().string()));
  EXPECT_EQ(Emblemset::lastError().code, EISDIR);
}

}  // namespace
}  // namespace glyphmint::cli_test
