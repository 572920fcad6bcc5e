// Helpers for tests of the clipboard: an X server of the test's own, programs
// left running in the background, and environment variables set for a scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace glyphmint::testing {

// An Xvfb on a display number that the server picks as free (-displayfd),
// stopped when the object goes away. running() is false when Xvfb is not
// installed or did not start.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  bool running() const { return pid_ > 0 && !display_.empty(); }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Sets (or, with nullopt, unsets) an environment variable until the end of
// the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A program running in the background with `input` as its standard input
// (a file path, or /dev/null when empty) and its output discarded; ended
// (SIGTERM, then reaped) when the object goes away.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, const std::string& input = "");
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool running() const;

 private:
  pid_t pid_ = -1;
};

// Makes this process the reaper of its orphaned descendants (detached
// background processes started by the code under test come back to it), so
// that tests can wait for them and end them.
void becomeSubreaper();

// Waits until process `pid` has ended (reaping it when it is our child or
// came back to us), at most `timeout`. True when it ended.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// Ends `pid` (SIGTERM, then SIGKILL after a moment) and reaps it if it is ours.
void endProcess(pid_t pid);

}  // namespace glyphmint::testing
