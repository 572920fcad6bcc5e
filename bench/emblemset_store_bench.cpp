// Storing a full twelve-element icon set from synthetic captures: the
// converters and the icns container together, as thumbnail building runs them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"

namespace glyphmint {
namespace {

// An icon-like capture: a soft-edged disc over a transparent margin, filled
// with gradients, premultiplied as captures are.
std::shared_ptr<BitmapImageRep> iconCapture(int side) {
  // The shape scales with the side, so captures of different sizes show the same picture. The
  // margin outside the disc stays fully transparent.
  auto rep = BitmapImageRep::makeRGBA8(side, side, true);
  const float extent = float(side);
  // The soft edge is 9 pixels wide at side 512 and 1.25 at side 16, so small captures keep some
  // partial alpha too.
  const float centre = extent / 2.0f, radius = extent * 0.42f, edge = extent / 64.0f + 1.0f;
  for (int y = 0; y < side; ++y) {
    std::uint8_t* p = rep->bitmapData() + std::ptrdiff_t(y) * rep->bytesPerRow();
    for (int x = 0; x < side; ++x, p += 4) {
      const float d = std::hypot(float(x) + 0.5f - centre, float(y) + 0.5f - centre);
      // Coverage is one half where d equals the radius and reaches 0 or 1 half an edge width away.
      // At side 512 it is full up to about 210.5 pixels from the centre and zero from about 219.5.
      const float coverage = std::fmin(1.0f, std::fmax(0.0f, (radius - d) / edge + 0.5f));
      const float a = 255.0f * coverage;
      // Colour is scaled by alpha before rounding, so no channel exceeds p[3], as premultiplied
      // data requires.
      p[0] = std::uint8_t(std::lround(a * float(x) / extent));
      p[1] = std::uint8_t(std::lround(a * float(y) / extent));
      p[2] = std::uint8_t(std::lround(a * 0.7f));
      p[3] = std::uint8_t(std::lround(a));
    }
  }
  return rep;
}

void BM_StoreFullSet(benchmark::State& state) {
  // Drawn once before the timed loop, so the cost of making the captures is not measured.
  const auto c512 = iconCapture(512), c256 = iconCapture(256), c128 = iconCapture(128);
  const auto c32 = iconCapture(32), c16 = iconCapture(16);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto set = Emblemset::emblemset();
    // The chain and the loops below stop storing at the first failure, which then ends the
    // benchmark.
    bool stored = set->setEmblemsetElement(fourCC("ic09"), *c512) &&
                  set->setEmblemsetElement(fourCC("ic08"), *c256) &&
                  set->setEmblemsetElement(fourCC("it32"), *c128) &&
                  set->setEmblemsetElement(fourCC("t8mk"), *c128);
    for (const OSType type : {fourCC("il32"), fourCC("icl8"), fourCC("l8mk"), fourCC("ICN#")})
      stored = stored && set->setEmblemsetElement(type, *c32);
    for (const OSType type : {fourCC("is32"), fourCC("ics8"), fourCC("s8mk"), fourCC("ics#")})
      stored = stored && set->setEmblemsetElement(type, *c16);
    if (!stored) {
      state.SkipWithError("an element was not stored");
      return;
    }
    bytes = set->emblemsetData().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["icns_bytes"] = double(bytes);
}
BENCHMARK(BM_StoreFullSet)->Unit(benchmark::kMillisecond);

void BM_Convert32Bit512(benchmark::State& state) {
  const auto capture = iconCapture(512);
  for (auto _ : state) benchmark::DoNotOptimize(get32BitDataFromBitmapImageRep(*capture, 512));
}
BENCHMARK(BM_Convert32Bit512)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace glyphmint

BENCHMARK_MAIN();
