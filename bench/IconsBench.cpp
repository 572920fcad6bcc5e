// The icns container on the hot path of every run: storing a full twelve-
// element set, the PNG writer alone (against libpng at level 9 for size), the
// channel packer alone and the palette lookup.
#include <benchmark/benchmark.h>
#include <png.h>

#include <vector>

#include "platform/icons/EmblemsetData.h"
#include "platform/icons/RunLengthPacking.h"
#include "platform/icons/SystemPalette.h"
#include "platform/icons/png/PngElementWriter.h"
#include "tests/icons/SyntheticIcons.h"

namespace glyphmint {
namespace {

using testing::Bytes;

// The picture is made on the first call and shared by the benchmarks after that. Callers fetch it
// before their timed loops, so making its 512 × 512 × 4 = 1048576 bytes is not measured.
const Bytes& Icon512() {
  static const Bytes argb = testing::IconLikeARGB(512);
  return argb;
}

void BM_StoreTwelveElementSet(benchmark::State& state) {
  const auto set = testing::FullTwelveElementSet();
  std::vector<Handle> raws;
  // The raw elements are put into handles up front, so the loop times the storing and not these
  // copies.
  for (const auto& [type, raw] : set) raws.push_back(NewHandleWithBytes(raw));
  std::size_t icnsBytes = 0;
  for (auto _ : state) {
    // Starting from an empty handle makes each iteration add the elements anew; a handle kept from
    // the last iteration would already hold them.
    Handle icns = NewHandle(0);
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (SetEmblemsetData(icns, set[i].first, raws[i]) != noErr)
        state.SkipWithError("store failed");
    }
    // Read after the last element is stored, so the counter reports the size of the complete
    // container.
    icnsBytes = GetHandleSize(icns);
    benchmark::DoNotOptimize(icns.data());
  }
  state.counters["icns_bytes"] = double(icnsBytes);
}
BENCHMARK(BM_StoreTwelveElementSet)->Unit(benchmark::kMillisecond);

// The PNG writer at several levels, with the row filter chosen by the fewest
// non-zero bytes (0, the default) or by the smallest sum of magnitudes (1),
// on 1, 4 or 8 threads (the 512 image is compressed in eight slices).
void BM_PngWriter512(benchmark::State& state) {
  // Arguments are the compression level, the row filter choice and the thread count, in the order
  // of the names given at registration.
  const Bytes& argb = Icon512();
  PngWriteOptions options;
  options.compressionLevel = int(state.range(0));
  options.rowFilter =
      state.range(1) == 0 ? PngRowFilter::kFewestNonZero : PngRowFilter::kSmallestSum;
  options.threads = int(state.range(2));
  std::size_t size = 0;
  for (auto _ : state) {
    // The stride is in bytes: 512 pixels of 4 bytes make 2048 per row.
    Handle png = EncodePngRGBA(argb.data(), PixelOrder::kARGB, 512, 512, 512 * 4, options);
    size = GetHandleSize(png);
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = double(size);
}
// The product gives 4 × 2 × 3 = 24 runs. Wall-clock time is needed to compare thread counts, since
// CPU time is by default that of the benchmark's own thread and would miss work done on others.
BENCHMARK(BM_PngWriter512)
    ->ArgNames({"level", "sum_filter", "threads"})
    ->ArgsProduct({{6, 7, 8, 9}, {0, 1}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Output callback for libpng. The I/O pointer is the vector passed to png_set_write_fn, and pieces
// arrive in file order, so appending them yields the whole file.
void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng with its default adaptive filtering and zlib at level 9: the size
// reference for the PNG writer.
std::size_t LibpngLevel9Size(const Bytes& rgba, int side) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports a failure by jumping back here. The jump target
  // must be set before the calls below, and a failed encode then frees both structs and returns 0.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, &out, WriteToVector, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, std::uint32_t(side), std::uint32_t(side), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) {
    // Row y starts at y × side × 4, so for a side of 512 row 1 starts at byte 2048.
    png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * std::size_t(side) * 4));
  }
  // The size is complete only after this call, which writes the remaining chunks of the file.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

void BM_LibpngLevel9_512(benchmark::State& state) {
  const Bytes& argb = Icon512();
  Bytes rgba(argb.size());
  // Moves alpha from the front of each pixel to the back, as libpng expects: bytes 80 10 20 30
  // become 10 20 30 80. Both encoders thus work on the same picture.
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    rgba[i] = argb[i + 1], rgba[i + 1] = argb[i + 2], rgba[i + 2] = argb[i + 3],
    rgba[i + 3] = argb[i];
  }
  std::size_t size = 0;
  for (auto _ : state) size = LibpngLevel9Size(rgba, 512);
  // Encoded once outside the loop and with default options, because it serves the size comparison;
  // the reported time is libpng's alone. A ratio of 0.9 would mean our file is a tenth smaller.
  Handle ours = EncodePngRGBA(argb.data(), PixelOrder::kARGB, 512, 512, 512 * 4);
  state.counters["libpng_bytes"] = double(size);
  state.counters["ours_bytes"] = double(GetHandleSize(ours));
  state.counters["ours_vs_libpng"] = double(GetHandleSize(ours)) / double(size);
}
BENCHMARK(BM_LibpngLevel9_512)->Unit(benchmark::kMillisecond);

void BM_PackIt32(benchmark::State& state) {
  const Bytes argb = testing::BoxReduceARGB(Icon512(), 512, 128);
  const std::size_t pixels = 128 * 128;
  // Room for three channels at their worst-case packed size, as the packed length isn't known
  // beforehand.
  Bytes out(3 * PackedChannelBound(pixels));
  std::size_t written = 0;
  for (auto _ : state) {
    PackPixelChannels(argb.data(), pixels, 1, 3, out.data(), &written);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["packed_bytes"] = double(written);
  // The rate counts unpacked input without alpha: 16384 pixels × 3 = 49152 bytes per iteration.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels * 3));
}
BENCHMARK(BM_PackIt32);

void BM_PackNoise(benchmark::State& state) {
  Bytes channel(16384);
  std::uint32_t seed = 7;
  // A linear congruential generator with a fixed seed, so the noise is the same in each run.
  // Unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such a
  // generator repeat after short periods.
  for (auto& b : channel) b = std::uint8_t((seed = seed * 1664525 + 1013904223) >> 24);
  Bytes out(PackedChannelBound(channel.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PackChannel(channel.data(), channel.size(), out.data()));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(channel.size()));
}
BENCHMARK(BM_PackNoise);

void BM_PaletteLookup(benchmark::State& state) {
  // Created once and released after the loop, so neither is part of the lookup time.
  CGPaletteRef palette = CGPaletteCreateDefaultColorPalette();
  std::uint32_t seed = 3;
  for (auto _ : state) {
    // A new colour per iteration keeps the lookup from being timed on a single input. This step
    // and the conversion to floats are timed along with it.
    seed = seed * 1664525 + 1013904223;
    // The top three bytes of the seed become components from 0 to 1. The first seed, 0x3CBB2586,
    // gives 60, 187 and 37, or about 0.235, 0.733 and 0.145.
    const CGDeviceColor c{float(seed >> 24) / 255.0f, float((seed >> 16) & 0xFF) / 255.0f,
                          float((seed >> 8) & 0xFF) / 255.0f};
    benchmark::DoNotOptimize(CGPaletteGetIndexForColor(palette, c));
  }
  CGPaletteRelease(palette);
}
BENCHMARK(BM_PaletteLookup);

}  // namespace
}  // namespace glyphmint

BENCHMARK_MAIN();
