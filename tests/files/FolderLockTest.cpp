// The folder lock: threads and processes working in one folder take turns,
// a thread may take a lock it holds again, and a forked child neither keeps
// the locks of the parent's other threads nor slips past them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/files/FolderLock.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

// True when `fd` becomes readable within `milliseconds`.
bool readableWithin(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, milliseconds) == 1;
}

TEST(FolderLock, AThreadTakesItsOwnLockAgainAndOthersWait) {
  TempDir dir;
  FolderLock outer((dir / "a").string());
  ASSERT_TRUE(outer.held());
  {
    FolderLock inner = FolderLock::onFolder(dir.path().string());
    EXPECT_TRUE(inner.held()) << "the same folder, taken again at once";
  }
  std::atomic<bool> entered{false};
  std::thread other([&] {
    FolderLock lock((dir / "b").string());
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered) << "another thread waits while the lock is held";
  {
    FolderLock stillHeld((dir / "c").string());  // a nested holder ending gives nothing up
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  // Let go when the first holder ends.
  { FolderLock moved(std::move(outer)); }
  other.join();
  EXPECT_TRUE(entered);
}

// A child forked while another thread of the parent holds a folder's lock
// waits for that thread, and gets the lock as soon as the parent lets go:
// the child's copy of the descriptor does not keep the folder locked.
TEST(FolderLock, AForkedChildWaitsForTheParentsThreadsButDoesNotKeepTheirLocks) {
  TempDir dir;
  std::mutex m;
  std::condition_variable changed;
  bool locked = false, release = false;
  std::thread holder([&] {
    FolderLock lock((dir / "held").string());
    std::unique_lock<std::mutex> guard(m);
    locked = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> guard(m);
    changed.wait(guard, [&] { return locked; });
  }

  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toParent[0]);
    FolderLock lock((dir / "child").string());
    const char done = lock.held() ? 'y' : 'n';
    _exit(write(toParent[1], &done, 1) == 1 ? 0 : 1);
  }
  close(toParent[1]);
  EXPECT_FALSE(readableWithin(toParent[0], 200)) << "the child waits for the parent's thread";
  {
    std::lock_guard<std::mutex> guard(m);
    release = true;
  }
  changed.notify_all();
  holder.join();
  const bool childGotIt = readableWithin(toParent[0], 10000);
  EXPECT_TRUE(childGotIt) << "the folder stays locked by the child's copy";
  char answer = 0;
  if (childGotIt) {
    EXPECT_EQ(read(toParent[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
  } else {
    kill(child, SIGKILL);
  }
  close(toParent[0]);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace
}  // namespace glyphmint::testing
