// Several files changed as one: all of the change or none of it, whichever
// step fails, and the old files come back as the very files they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files/AtomicWriteFailure.h"
#include "platform/files/FileGroupUpdate.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

struct Folders {
  TempDir dir;
  fs::path one = dir / "one", two = dir / "two";
  Folders() {
    fs::create_directory(one);
    fs::create_directory(two);
    writeFile(one / "replaced", std::string("old one"));
    writeFile(two / "removed", std::string("old two"));
    writeFile(two / "kept", std::string("kept"));
  }
  // Replaces a file, makes one and removes one, in two folders.
  OSErr change() const {
    FileGroupUpdate group;
    const Bytes replaced = testing::bytesOf("new one"), made = testing::bytesOf("made");
    if (OSErr err = group.replace((one / "replaced").string(), replaced); err != noErr) return err;
    if (OSErr err = group.replace((two / "made").string(), made); err != noErr) return err;
    if (OSErr err = group.remove((two / "removed").string()); err != noErr) return err;
    if (OSErr err = group.remove((two / "absent").string()); err != noErr) return err;
    return group.commit();
  }
  std::vector<FileSnapshot> snapshot() const {
    return {FileSnapshot::of(one / "replaced"), FileSnapshot::of(two / "removed"),
            FileSnapshot::of(two / "made"), FileSnapshot::of(two / "kept")};
  }
  std::vector<std::vector<std::string>> listings() const {
    return {folderListing(one), folderListing(two)};
  }
};

TEST(FileGroupUpdate, AllChangesTakePlaceTogether) {
  Folders f;
  ASSERT_EQ(f.change(), noErr);
  EXPECT_EQ(readFile(f.one / "replaced"), testing::bytesOf("new one"));
  EXPECT_EQ(readFile(f.two / "made"), testing::bytesOf("made"));
  EXPECT_EQ(f.listings(), (std::vector<std::vector<std::string>>{{"replaced"}, {"kept", "made"}}));
}

// Whichever step fails, or the process is killed before the first rename,
// every file is as it was: same bytes, same inode, nothing beside it.
TEST(FileGroupUpdate, AFailureAtAnyStepLeavesEveryFileAsItWas) {
  for (int step = 0; step <= 4; ++step) {
    for (bool kill : {false, true}) {
      if (kill && step > 0) continue;  // killed later, old files are kept under hidden names
      SCOPED_TRACE(::testing::Message() << "step " << step << (kill ? ", killed" : ""));
      Folders f;
      const auto before = f.snapshot();
      const auto listings = f.listings();
      if (kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ScopedFileGroupInterruption interrupted(step, true);
          (void)f.change();
          _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      } else {
        ScopedFileGroupInterruption interrupted(step, false);
        EXPECT_NE(f.change(), noErr);
      }
      EXPECT_TRUE(f.snapshot() == before);
      EXPECT_EQ(f.listings(), listings);
    }
  }
}

TEST(FileGroupUpdate, AFolderInTheWayStopsTheChangeAndNothingIsWritten) {
  Folders f;
  fs::create_directory(f.two / "made");
  const auto listings = f.listings();
  const Bytes before = readFile(f.one / "replaced");
  EXPECT_NE(f.change(), noErr);
  EXPECT_EQ(readFile(f.one / "replaced"), before);
  EXPECT_EQ(f.listings(), listings);
}

std::optional<Bytes> attributeOf(const fs::path& path, const char* name) {
  Bytes value(256);
  const ssize_t got = lgetxattr(path.c_str(), name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(std::size_t(got));
  return value;
}

// An attribute change between two renames: made in its turn, put back to
// its old bytes when any step fails; one that went away before its turn is
// left absent, by the change and by its undo.
TEST(FileGroupUpdate, AnAttributeChangesWithTheFilesAndComesBackAsItWas) {
  TempDir probeDir;
  const fs::path probe = probeDir / "probe";
  writeFile(probe, std::string("x"));
  if (lsetxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  const char* name = "user.glyphmint.test";
  const Bytes oldValue = testing::bytesOf("old value"), newValue = testing::bytesOf("new");
  for (const bool goneBefore : {false, true}) {
    // 0: nothing fails; 1 to 3: the group's changes, the attribute second.
    for (int failing = 0; failing <= 3; ++failing) {
      SCOPED_TRACE(::testing::Message()
                   << (goneBefore ? "attribute gone, " : "") << "change " << failing << " fails");
      Folders f;
      const fs::path item = f.dir / "item";
      writeFile(item, std::string("item"));
      ASSERT_EQ(lsetxattr(item.c_str(), name, oldValue.data(), oldValue.size(), 0), 0);
      const auto before = f.snapshot();
      FileGroupUpdate group;
      ASSERT_EQ(group.replace((f.one / "replaced").string(), testing::bytesOf("new one")), noErr);
      ASSERT_EQ(group.changeAttribute(item.string(), name, oldValue, newValue, "the test's"),
                noErr);
      ASSERT_EQ(group.remove((f.two / "removed").string()), noErr);
      if (goneBefore) {
        ASSERT_EQ(lremovexattr(item.c_str(), name), 0);
      }
      if (failing == 0) {
        ASSERT_EQ(group.commit(), noErr);
        EXPECT_EQ(attributeOf(item, name), goneBefore ? std::nullopt : std::optional(newValue));
        EXPECT_FALSE(fs::exists(f.two / "removed"));
        continue;
      }
      ScopedFileGroupInterruption interrupted(failing, false);
      EXPECT_NE(group.commit(), noErr);
      EXPECT_EQ(attributeOf(item, name), goneBefore ? std::nullopt : std::optional(oldValue));
      EXPECT_TRUE(f.snapshot() == before);
    }
  }
}

}  // namespace
}  // namespace glyphmint::testing
