// Whole-file replacement: what a replacing file keeps of the old one, and
// that no failure or termination leaves a temporary file or a damaged old
// file, whether the new file is made unnamed or under a temporary name.
#include "platform/files/AtomicFile.h"
#include "platform/files/AtomicWriteFailure.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

#include "platform/files/TemporaryFiles.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// Both ways are tested because they clean up differently: a file without a name can't be left in
// the folder, while a named one has to be removed on each path that fails.
enum class Naming { kUnnamed, kNamed };

// Runs `body` with new files made unnamed, or under a temporary name.
void withNaming(Naming naming, const std::function<void()>& body) {
  // The switch holds only as long as the object lives, so `body` has to run inside this block.
  if (naming == Naming::kNamed) {
    ScopedNamedTemporaryFiles named;
    body();
  } else {
    body();
  }
}

const char* nameOf(Naming naming) { return naming == Naming::kNamed ? "named" : "unnamed"; }

// Asks for the length first, then for the value. The value may change in between: if it shrank,
// the resize drops the surplus, and if it grew, the second call fails and gives nullopt. An
// attribute that exists but is empty gives an empty vector, and a link is examined itself, not
// followed.
std::optional<Bytes> attribute(const fs::path& path, const char* name) {
  ssize_t length = lgetxattr(path.c_str(), name, nullptr, 0);
  if (length < 0) return std::nullopt;
  Bytes value(static_cast<std::size_t>(length));
  length = lgetxattr(path.c_str(), name, value.data(), value.size());
  if (length < 0) return std::nullopt;
  value.resize(std::size_t(length));
  return value;
}

// An access list in the kernel's form: owner rw, user 65534 r, owning group
// nothing, mask r, others nothing (so the mode shows 0640).
Bytes accessList() {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  // Once a list has a mask, the group digit of the mode shows the mask, here 4, and not the owning
  // group's 0. The ID is 0xFFFFFFFF where the tag alone says who is meant.
  const Entry entries[] = {
      {0x01, 6, 0xFFFFFFFF}, {0x02, 4, 65534},      {0x04, 0, 0xFFFFFFFF},
      {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF},
  };
  // A four-byte version and five entries of 8 bytes, 44 in all; within an entry the tag is at 0,
  // the permissions at 2 and the ID at 4.
  Bytes out(4 + 8 * std::size(entries));
  const std::uint32_t version = 2;
  std::memcpy(out.data(), &version, 4);  // little-endian, as the kernel has it
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    std::memcpy(out.data() + 4 + 8 * i, &entries[i].tag, 2);
    std::memcpy(out.data() + 6 + 8 * i, &entries[i].perm, 2);
    std::memcpy(out.data() + 8 + 8 * i, &entries[i].id, 4);
  }
  return out;
}

TEST(AtomicFile, AReplacementKeepsOwnerModeAndAttributesButNoSetIdBits) {
  for (Naming naming : {Naming::kUnnamed, Naming::kNamed}) {
    SCOPED_TRACE(nameOf(naming));
    TempDir dir;
    const fs::path path = dir / "out.icns";
    writeFile(path, patternBytes(100, 1));
    ASSERT_EQ(chmod(path.c_str(), 06755), 0);
    // Only root may give the file to another user, so the owner and access-list checks are left
    // out for other users.
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    const Bytes note = testing::bytesOf("kept");
    // Not every file system takes user attributes, so a refusal skips the later check instead of
    // failing the test.
    const bool userAttributes =
        setxattr(path.c_str(), "user.glyphmint.note", note.data(), note.size(), 0) == 0;
    const Bytes acl = accessList();
    bool withAccessList = false;
    if (root) {
      // After the owner change: chown clears set-ID bits, the list sets the
      // group bits, so the set-ID bits are put back last.
      withAccessList =
          setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
      // With a list in place, chmod rewrites its owner, mask and others entries. The mode must
      // therefore repeat the list's own 0640, or the list would no longer equal `acl`.
      ASSERT_EQ(chmod(path.c_str(), withAccessList ? 06640 : 06755), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    withNaming(naming, [&] { ASSERT_EQ(WriteFileAtomically(path, patternBytes(200, 2)), noErr); });

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(readFile(path), patternBytes(200, 2));
    // A different inode shows that a new file took the name and the old one wasn't overwritten in
    // place.
    EXPECT_NE(after.st_ino, before.st_ino);
    // The mask 01777 drops the set-ID bits from the expected mode: 06755 becomes 0755, and 06640
    // becomes 0640.
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 01777) << std::oct << after.st_mode;
    if (root) {
      EXPECT_EQ(after.st_uid, 65534u);
      EXPECT_EQ(after.st_gid, 65534u);
    }
    if (userAttributes) {
      EXPECT_EQ(attribute(path, "user.glyphmint.note"), note);
    }
    if (withAccessList) {
      EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
    }
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"out.icns"});
  }
}

TEST(AtomicFile, APendingFileTakesItsNameOnlyWhenCommitted) {
  for (Naming naming : {Naming::kUnnamed, Naming::kNamed}) {
    SCOPED_TRACE(nameOf(naming));
    TempDir dir;
    const fs::path fresh = dir / "fresh";
    const fs::path old = dir / "old";
    writeFile(old, patternBytes(10, 1));
    withNaming(naming, [&] {
      {
        // Leaves its scope without a commit, so the prepared bytes must vanish and `old` keep its
        // content.
        PendingFile dropped;
        ASSERT_EQ(PendingFile::prepare(old, patternBytes(20, 2), {}, &dropped), noErr);
      }
      EXPECT_EQ(readFile(old), patternBytes(10, 1));
      PendingFile file;
      ASSERT_EQ(PendingFile::prepare(fresh, patternBytes(30, 3), {0640}, &file), noErr);
      EXPECT_FALSE(fs::exists(fresh));
      ASSERT_EQ(file.commit(), noErr);
    });
    EXPECT_EQ(readFile(fresh), patternBytes(30, 3));
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"fresh", "old"}));
  }
}

// A folder with a small file system of its own, when the test may mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    // Mounting needs privileges the test may lack. A failure is only recorded, so users must ask
    // mounted() before relying on the small size.
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    // Detaching works even if a file in it is still open, so the folder can be removed afterwards.
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Runs `body` in a child process under a file-size limit; its result code.
int underFileSizeLimit(rlim_t bytes, const std::function<OSErr()>& body) {
  // The limit can't be raised again by an ordinary process, so it is set in a child and never
  // touches the test program.
  pid_t child = fork();
  if (child == 0) {
    // By default this signal would kill the child; ignored, it lets the write fail with an error
    // that the code under test has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    // An exit status holds only 0 to 255, so the negative result code is negated here and turned
    // back by the parent: -36 travels as 36. _exit also keeps the child from running the test
    // program's exit handlers.
    _exit(-body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // 1000 marks a child that didn't exit by itself; no result passed through the status can equal
  // it.
  return WIFEXITED(status) ? -WEXITSTATUS(status) : 1000;
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  for (Naming naming : {Naming::kUnnamed, Naming::kNamed}) {
    SCOPED_TRACE(nameOf(naming));
    {
      SCOPED_TRACE("interrupted before it takes the name");
      TempDir dir;
      writeFile(dir / "out", patternBytes(50, 1));
      withNaming(naming, [&] {
        ScopedAtomicWriteFailure interrupted;
        EXPECT_NE(WriteFileAtomically(dir / "out", patternBytes(60, 2)), noErr);
      });
      EXPECT_EQ(readFile(dir / "out"), patternBytes(50, 1));
      EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"out"});
    }
    {
      SCOPED_TRACE("file-size limit");
      TempDir dir;
      writeFile(dir / "out", patternBytes(50, 1));
      const int result = underFileSizeLimit(4096, [&] {
        // withNaming can't be used here, since its body returns nothing and the result code is
        // needed.
        if (naming == Naming::kNamed) {
          ScopedNamedTemporaryFiles named;
          return WriteFileAtomically(dir / "out", patternBytes(10000, 2));
        }
        return WriteFileAtomically(dir / "out", patternBytes(10000, 2));
      });
      EXPECT_EQ(result, ioErr);
      EXPECT_EQ(readFile(dir / "out"), patternBytes(50, 1));
      EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"out"});
    }
    {
      SCOPED_TRACE("full file system");
      TempDir dir;
      // Declared after `dir`, so it is unmounted before the folder is deleted. The old file is
      // written only after mounting, or the mount would hide it.
      SmallFileSystem small(dir.path());
      if (!small.mounted()) {
        std::printf("no tmpfs could be mounted; full file system not tried\n");
        // Goes on to the next naming; this block is the last in the loop, so no other check is
        // skipped.
        continue;
      }
      writeFile(dir / "out", patternBytes(50, 1));
      withNaming(naming, [&] {
        // 200000 bytes can't fit into the 64 KiB of the file system, so space runs out during the
        // write.
        EXPECT_EQ(WriteFileAtomically(dir / "out", patternBytes(200000, 2)), ioErr);
      });
      EXPECT_EQ(readFile(dir / "out"), patternBytes(50, 1));
      EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"out"});
    }
  }
}

TEST(AtomicFile, ATerminationSignalRemovesTheHeldTemporaryNames) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TempDir dir;
    const fs::path held = dir / ".glyphmint-held.tmp";
    const fs::path released = dir / "released";
    pid_t child = fork();
    if (child == 0) {
      // Called in the child only, so the test program's own signal handling isn't changed.
      RemoveTemporaryFilesOnTerminationSignals();
      { TemporaryFileName name(released); }  // no longer held: stays
      writeFile(released, "done");
      // The name is registered before the file exists, so there is no moment at which a signal
      // would leave the file behind.
      TemporaryFileName name(held);
      writeFile(held, "partial");
      raise(signalNumber);
      // Reached only if the signal didn't end the child; the parent then sees a normal exit and
      // fails.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Removing the files must not swallow the signal: the child still has to die from it, so that
    // its parent sees the true cause.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"released"});
  }
}

}  // namespace
}  // namespace glyphmint::testing
