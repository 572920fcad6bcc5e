// The clipboard: an icon set put on it and taken back (putOnScrap, then
// initWithScrap) on an Xvfb started here, and on the user's store without a
// display, for a 100 KB and a 4 MB set. Each put leaves an owner process,
// which ends when the next put takes the clipboard; they are reaped here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "emblemset/Emblemset.h"
#include "platform/memory/Handle.h"

extern char** environ;

namespace glyphmint::scrap_bench {

// An Xvfb on a display number of its own choosing, for the whole run.
struct Server {
  pid_t pid = -1;
  std::string display;

  Server() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;  // the child gets its end as descriptor 3
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    pollfd pfd = {fds[0], POLLIN, 0};
    while (pid > 0 && poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~Server() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

std::unique_ptr<Server>& XHolder() {
  static std::unique_ptr<Server> server = std::make_unique<Server>();
  return server;
}
Server& X() { return *XHolder(); }

std::unique_ptr<Emblemset> SetOfSize(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 generator(7);
  for (auto& b : bytes) b = std::uint8_t(generator());
  return Emblemset::emblemsetWithEmblemsetHandle(NewHandleWithBytes(bytes));
}

void ReapOwners() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void RoundTrip(benchmark::State& state, bool onX11) {
  std::string store;
  if (onX11) {
    if (X().display.empty()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    setenv("DISPLAY", X().display.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
    char folder[] = "/tmp/glyphmint-bench-XXXXXX";
    if (!mkdtemp(folder)) {
      state.SkipWithError("no folder for the store");
      return;
    }
    store = folder;
    setenv("XDG_RUNTIME_DIR", folder, 1);
  }
  auto set = SetOfSize(std::size_t(state.range(0)));
  for (auto _ : state) {
    if (!set->putOnScrap()) state.SkipWithError("putOnScrap failed");
    auto taken = Emblemset::emblemsetWithScrap();
    if (!taken || taken->emblemsetData().size() != set->emblemsetData().size())
      state.SkipWithError("initWithScrap gave other data");
    ReapOwners();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  if (!onX11) std::filesystem::remove_all(store);
}

void BM_PutAndTakeOnX11(benchmark::State& state) { RoundTrip(state, true); }
void BM_PutAndTakeOnUserStore(benchmark::State& state) { RoundTrip(state, false); }

BENCHMARK(BM_PutAndTakeOnX11)->Arg(100 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutAndTakeOnUserStore)->Arg(100 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace glyphmint::scrap_bench

int main(int argc, char** argv) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The last owner ends with the server; both are reaped here, not left to
  // whoever adopts them.
  glyphmint::scrap_bench::XHolder().reset();
  while (wait(nullptr) > 0) {
  }
  return 0;
}
