/*
 * Runs helper programs beside the tests: Spawn starts them, Gone tells whether one has ended, and
 * endProcess stops them by signal. XvfbServer and BackgroundProcess both keep a pid from Spawn and
 * hand it to endProcess in their destructors. Gone also reaps, so waitForExit and endProcess leave
 * no zombie of a child that ends in time. ScopedEnvironment changes the environment of the whole
 * process, so nested objects for one variable must be destroyed in reverse order.
 */
#include "tests/support/DisplayServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace glyphmint::testing {
namespace {

// Starts `argv` reading `input` (or nothing) with its output thrown away;
// `fd3`, unless -1, becomes its descriptor 3. -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& input, int fd3 = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Runs after the opens and before the closing below: with fds[1] at 6, descriptor 6 is copied to
  // 3, then everything from 4 up is closed, the original 6 included.
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  // Nothing else of ours: a pipe it kept open would make others wait for it.
  posix_spawn_file_actions_addclosefrom_np(&actions, fd3 >= 0 ? 4 : 3);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// True when `pid` is gone or only a zombie that is not ours to reap.
bool Gone(pid_t pid) {
  int status = 0;
  // Reaps the process if it is our child and has ended. 0 means it still runs and -1 that it is
  // not our child, so both go on to the checks below.
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) return true;
  // Signal 0 only probes. EPERM means that the process exists under another user, so only ESRCH
  // counts as gone.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold a ')', so the last one is sought: in "42 (a)
  // b) Z 1" the state letter stands two places after it.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

XvfbServer::XvfbServer() {
  if (!haveProgram("Xvfb")) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ =
      Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24", "-noreset"},
            {}, fds[1]);
  // With our copy of the write end closed, read() returns 0 as soon as Xvfb exits, instead of the
  // loop waiting for the deadline.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd = {fds[0], POLLIN, 0};
    // Waits in slices of 200 ms so that the deadline is checked again.
    if (poll(&pfd, 1, 200) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    // "7\n" gives ":7". If the pipe ends before any digit, display_ stays empty and running() is
    // false, but the destructor still ends pid_.
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) endProcess(pid_);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer. An unset variable leaves previous_
  // without a value, unlike one set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_)
    setenv(name_.c_str(), previous_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& input)
    : pid_(Spawn(argv, input)) {}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) endProcess(pid_);
}

bool BackgroundProcess::running() const { return pid_ > 0 && !Gone(pid_); }

void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero timeout gets one look.
    if (Gone(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void endProcess(pid_t pid) {
  // kill() takes 0 as our own process group and -1 as every process we may signal, so neither may
  // get through.
  if (pid <= 0 || Gone(pid)) return;
  // A stopped process would not act on SIGTERM until it is continued.
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  if (!waitForExit(pid, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    waitForExit(pid, std::chrono::seconds(5));
  }
}

}  // namespace glyphmint::testing
