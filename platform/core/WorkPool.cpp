#include "platform/core/WorkPool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/HeldTerminationSignals.h"

namespace glyphmint {

int UsableCpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const unsigned cores = std::thread::hardware_concurrency();
  return int(std::max(1u, cores));
}

namespace {

struct Task {
  WorkGroup* group;
  std::function<void()> work;
};

// The pool lives as long as the process: its threads wait for work until the
// process ends, and nothing runs at exit that could wait for them.
class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = [] {
      auto* made = new Pool;
      // A child forked while a pool thread holds the lock would find it held
      // for good: the lock is taken across fork and given up on both sides.
      // The child then has none of the threads and runs its tasks itself.
      pthread_atfork([] { instance().lock.lock(); }, [] { instance().lock.unlock(); },
                     [] { instance().lock.unlock(); });
      return made;
    }();
    return *pool;
  }

  std::mutex lock;
  std::condition_variable workArrived;
  std::condition_variable taskDone;
  std::deque<Task> queue;
  std::vector<std::thread> threads;
  std::atomic<bool> started{false};
  bool stopping = false;
  bool failStarts = false;
  std::atomic<pid_t> owner{0};  // the process whose threads these are

  // True when tasks may be queued: pool threads are running in this
  // process. Called with `lock` held.
  bool usable() {
    if (!started) start();
    return !threads.empty() && owner == ::getpid();
  }

  void start() {
    started = true;
    owner = ::getpid();
    const int wanted = std::min(UsableCpus(), 64) - 1;
    // The threads take no termination signal: see HeldTerminationSignals.
    HeldTerminationSignals held;
    for (int i = 0; i < wanted && !failStarts; ++i) {
      try {
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; the callers do the rest
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }

  void stop() {
    std::vector<std::thread> ending;
    {
      std::unique_lock<std::mutex> held(lock);
      stopping = true;
      ending.swap(threads);
    }
    workArrived.notify_all();
    for (auto& thread : ending) thread.join();
    std::lock_guard<std::mutex> held(lock);
    stopping = false;
    started = false;
  }

  void work() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      workArrived.wait(held, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping, nothing left
      Task task = std::move(queue.front());
      queue.pop_front();
      held.unlock();
      runTask(task);
      held.lock();
      finished(*task.group);
    }
  }

  static void runTask(const Task& task) noexcept;
  void finished(WorkGroup& group);

 private:
  Pool() = default;
};

}  // namespace

class WorkPoolAccess {
 public:
  static std::size_t& pending(WorkGroup& group) { return group.pending_; }
  static void runHere(WorkGroup& group, const std::function<void()>& task) { group.runHere(task); }
};

namespace {

void Pool::runTask(const Task& task) noexcept { WorkPoolAccess::runHere(*task.group, task.work); }

void Pool::finished(WorkGroup& group) {
  if (--WorkPoolAccess::pending(group) == 0) taskDone.notify_all();
}

}  // namespace

void WorkGroup::runHere(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    failed_.store(true, std::memory_order_relaxed);
  }
}

void WorkGroup::run(std::function<void()> task) noexcept {
  Pool& pool = Pool::instance();
  {
    std::unique_lock<std::mutex> held(pool.lock, std::defer_lock);
    // A forked child has none of the pool's threads, and its copy of the
    // lock may have been held at the fork: it never touches them.
    if (!pool.started || pool.owner == ::getpid()) {
      held.lock();
      if (pool.usable()) {
        try {
          pool.queue.push_back(Task{this, std::move(task)});
          ++pending_;
          held.unlock();
          pool.workArrived.notify_one();
          return;
        } catch (const std::bad_alloc&) {
          // No room in the queue: the task runs here.
        }
      }
    }
  }
  if (task) runHere(task);
}

void WorkGroup::wait() noexcept {
  Pool& pool = Pool::instance();
  if (pool.owner != ::getpid()) return;  // nothing was queued in this process
  std::unique_lock<std::mutex> held(pool.lock);
  while (pending_ > 0) {
    auto own = std::find_if(pool.queue.begin(), pool.queue.end(),
                            [this](const Task& task) { return task.group == this; });
    if (own == pool.queue.end()) {
      pool.taskDone.wait(held);
      continue;
    }
    Task task = std::move(*own);
    pool.queue.erase(own);
    held.unlock();
    runHere(task.work);
    held.lock();
    pool.finished(*this);
  }
}

WorkGroup::~WorkGroup() { wait(); }

namespace workpool {

int Threads() noexcept { return std::min(UsableCpus(), 64); }

void FailThreadStartsForTesting(bool fail) noexcept {
  Pool& pool = Pool::instance();
  pool.stop();
  std::lock_guard<std::mutex> held(pool.lock);
  pool.failStarts = fail;
}

int StartedThreadsForTesting() noexcept {
  Pool& pool = Pool::instance();
  std::lock_guard<std::mutex> held(pool.lock);
  return int(pool.threads.size());
}

}  // namespace workpool

}  // namespace glyphmint
