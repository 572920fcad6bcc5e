/*
 * Follows pipe ends through FileDescriptor and asks the kernel whether each number is still open.
 * Ownership passes from the Pipe to a wrapper, between wrappers by moving, and back out through
 * release.
 */
#include "platform/core/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace glyphmint {
namespace {

// Fails once the number is closed. A number can be reused, so ask before opening anything else.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A fresh pipe's two ends, owned by the test until handed over.
struct Pipe {
  int read = -1, write = -1;
  // If pipe2 fails both ends stay -1, which the tests assert against before using them.
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) read = ends[0], write = ends[1];
  }
};

TEST(FileDescriptor, ClosesWhatItOwnsOnEveryWayOut) {
  Pipe p;
  ASSERT_GE(p.read, 0);
  {
    FileDescriptor reader(p.read);
    FileDescriptor writer(p.write);
    EXPECT_TRUE(reader);
    EXPECT_EQ(reader.get(), p.read);
  }
  EXPECT_FALSE(IsOpen(p.read));
  EXPECT_FALSE(IsOpen(p.write));

  FileDescriptor none(-1);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.close(), 0) << "nothing owned, nothing to fail";
}

TEST(FileDescriptor, MovingHandsOverAndAssigningClosesTheOldOne) {
  Pipe first, second;
  ASSERT_GE(first.read, 0);
  ASSERT_GE(second.read, 0);
  FileDescriptor a(first.read);
  FileDescriptor b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), first.read);

  FileDescriptor c(second.read);
  c = std::move(b);
  EXPECT_FALSE(IsOpen(second.read)) << "the descriptor c held before";
  EXPECT_TRUE(IsOpen(first.read));
  EXPECT_EQ(c.get(), first.read);

  const int kept = c.release();
  EXPECT_FALSE(c);
  EXPECT_TRUE(IsOpen(kept)) << "release gives it up without closing";

  FileDescriptor d(kept);
  EXPECT_EQ(d.close(), 0);
  EXPECT_FALSE(d);
  EXPECT_FALSE(IsOpen(kept));
  // The write ends were never wrapped, so nothing else closes them.
  close(first.write);
  close(second.write);
}

}  // namespace
}  // namespace glyphmint
