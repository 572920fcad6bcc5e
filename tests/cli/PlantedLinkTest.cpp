// Writes go where they were asked to. A symbolic link that another user
// planted at the output's place in a shared sticky folder (as in /tmp) is
// replaced, never followed into another folder; one of the user's own is
// followed as before. An old sidecar the user may not read is removed before
// the new icon file takes the name, so that the pair never shows another
// picture; where it cannot be removed, the old file stays and the run fails.
// Needs root, to act as a second user (nobody, 65534).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

void WriteSvg(const fs::path& path, const std::string& colour) {
  testing::writeFile(path,
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                     "<rect x=\"8\" y=\"8\" width=\"48\" height=\"48\" fill=\"" +
                         colour + "\"/></svg>");
  ::chmod(path.c_str(), 0644);
}

class PlantedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    if (!testing::OthersCanRun(GLYPHMINT_TOOL) || !testing::OthersCanRun(GLYPHMINT_EMBLEM))
      GTEST_SKIP() << "the build lies in a folder that other users may not enter";
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directory(shared());
    ::chmod(shared().c_str(), 01777);
    fs::create_directory(dir / "victim");
    WriteSvg(shared() / "pic.svg", "#c33");
  }
  fs::path shared() const { return dir / "shared"; }
  TempDir dir;
};

TEST_F(PlantedLink, AnotherUsersLinkIsReplacedNotFollowed) {
  const fs::path victim = dir / "victim" / "target.icns";
  const std::string precious = "precious bytes that are not icns data\n";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"glyphmint", {GLYPHMINT_TOOL, "pic.svg", "x.icns"}},
      {"emblem make", {GLYPHMINT_EMBLEM, "make", "-f", "pic.svg", "x.icns"}},
      {"emblem get", {GLYPHMINT_EMBLEM, "get", "-f", "pic.svg", "x.icns"}},
      {"emblem system", {GLYPHMINT_EMBLEM, "system", "-f", "fldr", "x.icns"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(victim, precious);
    fs::remove(shared() / "x.icns");
    fs::create_symlink(victim, shared() / "x.icns");
    ASSERT_EQ(::lchown((shared() / "x.icns").c_str(), kNobody, kNobody), 0);

    const CommandResult r = runCommand(c.argv, shared());
    if (r.status == 69) continue;  // no icon theme here for get and system
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(victim), Bytes(precious.begin(), precious.end()));
    EXPECT_FALSE(fs::exists(dir / "victim" / "._target.icns"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared() / "x.icns")));
  }
}

TEST_F(PlantedLink, TheUsersOwnLinkIsFollowed) {
  const fs::path kept = dir / "victim" / "mine.icns";
  testing::writeFile(kept, std::string("old"));
  fs::create_symlink(kept, shared() / "mine.icns");
  const CommandResult r = runCommand({GLYPHMINT_TOOL, "pic.svg", "mine.icns"}, shared());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(shared() / "mine.icns"));
  const Bytes now = readFile(kept);
  ASSERT_GE(now.size(), 4u);
  EXPECT_EQ(std::string(now.begin(), now.begin() + 4), "icns");
}

// The old sidecar is root's at mode 600; nobody writes the new pair. In the
// sticky folder nobody may not remove root's sidecar.
TEST_F(PlantedLink, AnUnreadableOldSidecarNeverStaysWithTheNewFile) {
  for (const bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "sticky folder" : "open folder");
    const fs::path folder = dir / (sticky ? "sticky" : "open");
    fs::create_directory(folder);
    ::chmod(folder.c_str(), sticky ? 01777 : 0777);
    WriteSvg(folder / "old.svg", "#c33");
    WriteSvg(folder / "new.svg", "#33c");
    ASSERT_EQ(runCommand({GLYPHMINT_TOOL, "old.svg", "x.icns"}, folder).status, 0);
    ::chmod((folder / "._x.icns").c_str(), 0600);
    // nobody may replace the icon file itself, in the sticky folder too.
    ASSERT_EQ(::chown((folder / "x.icns").c_str(), kNobody, kNobody), 0);
    const Bytes oldFile = readFile(folder / "x.icns");
    const Bytes oldSidecar = readFile(folder / "._x.icns");

    const CommandResult r = runTool({"new.svg", "x.icns"}, folder, {.asNobody = true});
    struct stat sidecar {};
    if (!sticky) {
      // The sidecar could go: the new pair is nobody's, with the new picture.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(readFile(folder / "x.icns"), oldFile);
      ASSERT_EQ(::stat((folder / "._x.icns").c_str(), &sidecar), 0);
      EXPECT_EQ(sidecar.st_uid, kNobody);
    } else {
      // It could not: the old pair stays as it was.
      EXPECT_EQ(r.status, 73) << r.err;
      EXPECT_EQ(readFile(folder / "x.icns"), oldFile);
      EXPECT_EQ(readFile(folder / "._x.icns"), oldSidecar);
    }
  }
}

}  // namespace
}  // namespace glyphmint::cli_test
