// Custom icons on files: reading and writing resource forks and sidecars, and
// the whole attach operation (three atomic sidecar writes, each synced to
// disk, which is what the time goes on).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emblemset/Emblemset.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/ResourceFork.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace glyphmint;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Takes a path below samples/ in the test data and hands back the file's bytes, so callers can do
// their disk reading before the timed loop.
Bytes readSample(const char* relative) {
  return glyphmint::testing::readFile(
      glyphmint::testing::testDataPath(std::string("samples/") + relative));
}

// Icns data of about `size` bytes: one 'ic09'-sized element of filler.
Bytes icnsData(std::size_t size) {
  // The size must be at least 16, because the two headers written below fill bytes 0 to 15.
  Bytes icns(size, 0x5A);
  std::memcpy(icns.data(), "icns", 4);
  std::memcpy(icns.data() + 8, "ic09", 4);
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) icns[at + i] = std::uint8_t(v >> (24 - 8 * i));
  };
  // Both lengths are big-endian. For 65536 the file header stores 00 01 00 00, and the element
  // stores 65528, its own 8-byte header included but the file's left out.
  be32(4, std::uint32_t(size));
  be32(12, std::uint32_t(size - 8));
  return icns;
}

void BM_ParseForkTMPLs(benchmark::State& state) {
  const Bytes fork = readSample("rsrc/TMPLs.rsrc");
  for (auto _ : state) {
    // Made afresh in each iteration, so the time includes building and freeing the parsed
    // contents.
    ResourceForkContents contents;
    benchmark::DoNotOptimize(ParseResourceFork(fork, &contents));
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(fork.size()));
}
BENCHMARK(BM_ParseForkTMPLs);

void BM_SerializeForkTMPLs(benchmark::State& state) {
  ResourceForkContents contents;
  ParseResourceFork(readSample("rsrc/TMPLs.rsrc"), &contents);
  for (auto _ : state) {
    // An empty buffer per iteration keeps the cost of growing the output in the measurement.
    Bytes out;
    benchmark::DoNotOptimize(SerializeResourceFork(contents, &out));
  }
}
BENCHMARK(BM_SerializeForkTMPLs);

// Parses the sidecar once, then repeatedly builds a new one from it with blank Finder info and a
// replacement fork of the given size. Nothing is written to disk.
void BM_UpdateKernelSidecarInMemory(benchmark::State& state) {
  AppleDoubleFile file;
  ParseAppleDouble(readSample("ad-kernel/._icon.icns"), &file);
  const Bytes fork(std::size_t(state.range(0)), 7);
  AppleDoubleUpdate update;
  update.finderInfo = AppleDoubleFinderInfo{};
  update.resourceFork = fork;
  for (auto _ : state) {
    Bytes out;
    benchmark::DoNotOptimize(BuildAppleDouble(&file, update, &out));
  }
}
BENCHMARK(BM_UpdateKernelSidecarInMemory)->Arg(64 << 10)->Arg(1 << 20);

void BM_SetAsCustomIconForFile(benchmark::State& state) {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/glyphmint-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path file = dir / "out.icns";
  const Bytes icns = icnsData(std::size_t(state.range(0)));
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loop uses it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(icns.data()), std::streamsize(icns.size()));
  }
  auto set = Emblemset::emblemsetWithEmblemsetHandle(NewHandleWithBytes(icns));
  for (auto _ : state) {
    if (!set->setAsCustomIconForFile(file.string())) state.SkipWithError("attach failed");
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(icns.size()));
  // Takes away the icon file together with whatever the attach operation left beside it.
  fs::remove_all(dir);
}
// Wall-clock time is used because CPU time would leave out the waiting for the disk.
BENCHMARK(BM_SetAsCustomIconForFile)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
