// Holds SIGTERM, SIGINT, SIGHUP and SIGQUIT back from the calling thread
// while it lives; one that arrives meanwhile is delivered when it ends.
//
// Used two ways: around a change of several names that must happen whole,
// and around starting a helper thread, which inherits the held mask and so
// never takes a termination signal itself. With every helper thread holding
// them, a signal sent to the process reaches a thread that can hold it back
// while it changes files, instead of a helper that would end the process in
// the middle of the change.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace glyphmint {

class HeldTerminationSignals {
 public:
  HeldTerminationSignals() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&held, signalNumber);
    active_ = pthread_sigmask(SIG_BLOCK, &held, &previous_) == 0;
  }
  ~HeldTerminationSignals() {
    if (active_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  HeldTerminationSignals(const HeldTerminationSignals&) = delete;
  HeldTerminationSignals& operator=(const HeldTerminationSignals&) = delete;

 private:
  sigset_t previous_{};
  bool active_ = false;
};

}  // namespace glyphmint
