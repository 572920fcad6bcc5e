// Decoding large inputs: a 4096 × 4096 RGBA PNG and a 6000 × 4000 photo-like
// JPEG at full size and DCT-scaled, plus the cost of an embedded profile.
// Inputs are made once in memory with libpng, libjpeg and lcms2.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <png.h>

#include "platform/imaging/codecs/ImageLoader.h"
#include "tests/support/ImageFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth gradients with a little noise: compresses like a photo or an
// illustration, not like a flat test card.
std::vector<std::uint8_t> Picture(int width, int height, int channels) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) *
                                   std::size_t(channels));
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p =
          &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels)];
      const int noise = int(random() % 9) - 4;
      p[0] = std::uint8_t(std::clamp(x * 255 / width + noise, 0, 255));
      p[1] = std::uint8_t(std::clamp(y * 255 / height + noise, 0, 255));
      p[2] = std::uint8_t(std::clamp(((x + y) / 16 % 2 ? 200 : 60) + noise, 0, 255));
      if (channels == 4) p[3] = std::uint8_t(255 - y * 128 / height);
    }
  return pixels;
}

void AppendPng(png_structp png, png_bytep data, size_t length) {
  // The pointer is the one EncodePng gave to png_set_write_fn. libpng hands over a file in many
  // pieces, so each call appends.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes EncodePng(int width, int height) {
  const std::vector<std::uint8_t> pixels = Picture(width, height, 4);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels.data() + std::size_t(y) * std::size_t(width) * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes EncodeJpeg(int width, int height, const Bytes& profile = {}) {
  const std::vector<std::uint8_t> pixels = Picture(width, height, 3);
  return glyphmint::testing::EncodeJpeg(
      {.width = width, .height = height, .pixels = pixels, .iccProfile = profile});
}

using glyphmint::testing::LinearRgbProfile;
using glyphmint::testing::SrgbProfile;

void Decode(benchmark::State& state, const Bytes& bytes, glyphmint::DecodeLimits limits) {
  for (auto _ : state) {
    // The image is destroyed at the end of each pass, so releasing the pixels is part of the
    // measured time.
    glyphmint::DecodedImage image = glyphmint::LoadImageFromData(bytes, limits);
    if (!image) state.SkipWithError("no image");
    benchmark::DoNotOptimize(image.reps.data());
  }
  // Throughput counts the compressed input, not the decoded pixels.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_Png4096(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the encoding to one time.
  static const Bytes png = EncodePng(4096, 4096);
  Decode(state, png, {});
}
BENCHMARK(BM_Png4096)->Unit(benchmark::kMillisecond);

const Bytes& Photo() {
  static const Bytes jpeg = EncodeJpeg(6000, 4000);
  return jpeg;
}

void BM_Jpeg6000x4000(benchmark::State& state) {
  // neededSide 0 is full size; 512 allows 1/4 (1500 × 1000); 256 allows 1/8
  // (750 × 500).
  Decode(state, Photo(), {.neededSide = std::uint32_t(state.range(0))});
}
BENCHMARK(BM_Jpeg6000x4000)->Arg(0)->Arg(512)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_JpegProfile(benchmark::State& state) {
  // 1024 × 768 with an sRGB profile (detected, no transform) or a linear one
  // (a transform made and applied).
  static const Bytes srgb = EncodeJpeg(1024, 768, SrgbProfile());
  // Encoded from the same seeded picture as the other two, so the inputs differ only in their
  // profile.
  static const Bytes linear = EncodeJpeg(1024, 768, LinearRgbProfile());
  static const Bytes none = EncodeJpeg(1024, 768);
  // 0 picks no profile, 1 sRGB and 2 the linear one. All three operands are const Bytes lvalues,
  // so the choice binds by reference and copies nothing.
  Decode(state, state.range(0) == 0 ? none : state.range(0) == 1 ? srgb : linear, {});
}
BENCHMARK(BM_JpegProfile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
