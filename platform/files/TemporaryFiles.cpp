#include "platform/files/TemporaryFiles.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace glyphmint {

namespace {

// Fixed storage, so that the handler touches no heap and takes no lock. A
// slot's name is written while it is not in use and published by `inUse`.
constexpr int kSlots = 8;

struct Slot {
  std::atomic<bool> inUse{false};
  std::atomic<bool> claimed{false};
  char path[PATH_MAX];
};

Slot gSlots[kSlots];

static_assert(std::atomic<bool>::is_always_lock_free);

void unlinkHeldNames() {
  for (Slot& slot : gSlots) {
    if (slot.inUse.load(std::memory_order_acquire)) unlink(slot.path);
  }
}

extern "C" void onTerminationSignal(int signalNumber) {
  const int savedErrno = errno;
  unlinkHeldNames();
  // End as the signal would have ended the process: the default action,
  // delivered once the handler returns and the signal is unblocked.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

TemporaryFileName::TemporaryFileName(const std::string& path) noexcept : slot_(-1) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!gSlots[i].claimed.compare_exchange_strong(expected, true)) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].inUse.store(true, std::memory_order_release);
    slot_ = i;
    return;
  }
}

TemporaryFileName::~TemporaryFileName() {
  if (slot_ < 0) return;
  gSlots[slot_].inUse.store(false, std::memory_order_release);
  gSlots[slot_].claimed.store(false, std::memory_order_release);
}

void RemoveTemporaryFilesOnTerminationSignals() {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // The other two wait while one is being handled.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace glyphmint
