// Resampler speed on the work icon building does: a large source drawn into a
// 512 square, and the 512 rendition drawn into the four smaller squares.
// bench/pillow_resize.py times Pillow's Lanczos resize of the same work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/Resampler.h"

namespace glyphmint {
namespace {

// A smooth RGBA picture with straight alpha, as decoders give: gradients and a
// soft-edged disc.
std::shared_ptr<BitmapImageRep> makeSource(int side) {
  auto bitmap = BitmapImageRep::makeRGBA8(side, side, false);
  std::uint8_t* p = bitmap->bitmapData();
  const double c = side / 2.0;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x, p += 4) {
      const double r = std::hypot(x + 0.5 - c, y + 0.5 - c) / c;
      p[0] = std::uint8_t(255 * x / side);
      p[1] = std::uint8_t(255 * y / side);
      p[2] = std::uint8_t(128 + 100 * std::sin(6.0 * x / side));
      p[3] = std::uint8_t(std::clamp(255 * (1.1 - r) * 4, 0.0, 255.0));
    }
  }
  return bitmap;
}

void drawInto(const BitmapImageRep& source, int side) {
  auto square = Image::initWithSize(Size{float(side), float(side)});
  if (!square || !square->lockFocus()) return;
  GraphicsContext::currentContext()->setImageInterpolation(NSImageInterpolationHigh);
  source.drawInRect(NSMakeRect(0, 0, float(side), float(side)));
  square->unlockFocus();
}

// Arguments: kernels (0 best, 1 portable), threads.
void configure(const benchmark::State& state) {
  resampler::SetKernels(state.range(0) ? resampler::Kernels::kPortable : resampler::Kernels::kBest);
  resampler::SetMaxThreads(int(state.range(1)));
}

void BM_Resample1024To512(benchmark::State& state) {
  configure(state);
  const auto source = makeSource(1024);
  for (auto _ : state) drawInto(*source, 512);
}

void BM_Resample4096To512(benchmark::State& state) {
  configure(state);
  const auto source = makeSource(4096);
  for (auto _ : state) drawInto(*source, 512);
}

void BM_SmallerSidesFrom512(benchmark::State& state) {
  configure(state);
  // The 512 rendition is premultiplied, as a capture is.
  auto square = Image::initWithSize(Size{512, 512});
  if (!square || !square->lockFocus()) {
    state.SkipWithError("no canvas");
    return;
  }
  makeSource(512)->drawInRect(NSMakeRect(0, 0, 512, 512));
  auto capture = BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, 512, 512));
  square->unlockFocus();
  for (auto _ : state)
    for (int side : {256, 128, 32, 16}) drawInto(*capture, side);
}

void Arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"portable", "threads"})->Args({0, 1})->Args({0, 4})->Args({1, 1})->Args({1, 4});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Resample1024To512)->Apply(Arguments);
BENCHMARK(BM_Resample4096To512)->Apply(Arguments);
BENCHMARK(BM_SmallerSidesFrom512)->Apply(Arguments);

}  // namespace
}  // namespace glyphmint

BENCHMARK_MAIN();
