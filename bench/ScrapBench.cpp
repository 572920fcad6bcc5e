// The clipboard: an icon set put on it and taken back (putOnScrap, then
// initWithScrap) on an Xvfb started here, and on the user's store without a
// display, for a 100 KB and a 4 MB set. Each put leaves an owner process,
// which ends when the next put takes the clipboard; they are reaped here.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emblemset/Emblemset.h"
#include "platform/memory/Handle.h"
#include "tests/support/DisplayServer.h"

namespace glyphmint::scrap_bench {

// An Xvfb on a display number of its own choosing, for the whole run.
std::unique_ptr<testing::XvfbServer>& XHolder() {
  static std::unique_ptr<testing::XvfbServer> server = std::make_unique<testing::XvfbServer>();
  return server;
}
testing::XvfbServer& X() { return *XHolder(); }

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
    if (!X().running()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    setenv("DISPLAY", X().display().c_str(), 1);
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
  glyphmint::testing::becomeSubreaper();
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
