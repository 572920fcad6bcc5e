// One pool of threads for the whole process, started on first use, and the
// groups of tasks that callers hand it: decoding, resampling and every
// element's compression share the same threads instead of starting their own
// for each call.
//
// A group never loses a task: when no pool thread can be had (none could be
// started, memory for the queue ran out, or this is a child process forked
// from the one that started the pool) the task runs on the calling thread,
// and a thread waiting for its group runs the group's queued tasks itself, so
// that groups may nest (a task that waits for a group of its own) without
// running out of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace glyphmint {

// The CPUs this process may run on (its affinity mask, as `taskset` sets it),
// at least 1.
int UsableCpus() noexcept;

class WorkGroup {
 public:
  WorkGroup() = default;
  WorkGroup(const WorkGroup&) = delete;
  WorkGroup& operator=(const WorkGroup&) = delete;
  // Waits for the group's tasks.
  ~WorkGroup();

  // Runs `task` on a pool thread, or on this thread when none can take it:
  // here at once, or in wait(). A task should not throw; one that does is
  // counted as failed.
  void run(std::function<void()> task) noexcept;
  // Returns when every task of the group has run, running queued ones here.
  void wait() noexcept;
  // True when a task ended with an exception.
  bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

 private:
  friend class WorkPoolAccess;
  void runHere(const std::function<void()>& task) noexcept;

  std::size_t pending_ = 0;  // queued or running; guarded by the pool's lock
  std::atomic<bool> failed_{false};
};

namespace workpool {

// Threads that work on the pool's tasks, the caller included: the usable
// CPUs, at least 1.
int Threads() noexcept;

// For tests: makes starting a pool thread fail (as when the process may start
// no more threads), and stops the pool's threads so that the next task starts
// them again under the new rule.
void FailThreadStartsForTesting(bool fail) noexcept;
// Pool threads running now (0 before the first task or when none could start).
int StartedThreadsForTesting() noexcept;

}  // namespace workpool

}  // namespace glyphmint
