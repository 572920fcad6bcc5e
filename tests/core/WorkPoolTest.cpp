#include "platform/core/WorkPool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace glyphmint {
namespace {

// Groups inside tasks of groups, deeper than the pool has threads: every
// task runs once, whether the pool has its threads or none could start.
TEST(WorkPool, NestedGroupsRunEveryTaskOnceWithOrWithoutThreads) {
  for (bool failStarts : {false, true}) {
    SCOPED_TRACE(failStarts ? "no threads" : "threads");
    workpool::FailThreadStartsForTesting(failStarts);
    constexpr int kOuter = 40, kInner = 50;
    std::vector<std::atomic<int>> counts(kOuter * kInner);
    {
      WorkGroup outer;
      for (int i = 0; i < kOuter; ++i)
        outer.run([&counts, i] {
          WorkGroup inner;
          for (int j = 0; j < kInner; ++j)
            inner.run([&counts, i, j] { ++counts[std::size_t(i * kInner + j)]; });
        });
      outer.wait();
      EXPECT_FALSE(outer.failed());
    }
    for (const auto& count : counts) ASSERT_EQ(count.load(), 1);
    if (failStarts) {
      EXPECT_EQ(workpool::StartedThreadsForTesting(), 0);
    }
  }
  workpool::FailThreadStartsForTesting(false);
}

TEST(WorkPool, ATaskThatThrowsMarksItsGroupOnly) {
  WorkGroup failing, fine;
  failing.run([] { throw std::runtime_error("no"); });
  fine.run([] {});
  failing.wait();
  fine.wait();
  EXPECT_TRUE(failing.failed());
  EXPECT_FALSE(fine.failed());
}

// A child forked from a process whose pool is running has none of its
// threads: its tasks run on its own thread instead of waiting for ever.
TEST(WorkPool, AForkedChildRunsItsTasksItself) {
  {
    WorkGroup warm;
    warm.run([] {});
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> ran{0};
    {
      WorkGroup group;
      for (int i = 0; i < 8; ++i) group.run([&ran] { ++ran; });
    }
    ::_exit(ran.load() == 8 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WorkPool, ThreadsFollowTheCpusTheProcessMayUse) {
  cpu_set_t saved, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(UsableCpus(), 1);
  EXPECT_EQ(workpool::Threads(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(UsableCpus(), CPU_COUNT(&saved));
}

}  // namespace
}  // namespace glyphmint
