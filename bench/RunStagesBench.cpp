// The stages of one run on real inputs, each timed alone: loading, the 512
// rendition, the whole icon set (the 512 rendition included), encoding the
// 512 PNG element, and writing the file with its custom icon; for Retina
// sets, loading for 1024 pixels, the 1024 rendition, encoding it, and the
// whole set with its high-resolution elements.
//
//   build/release/bench/run_stages_bench [benchmark flags] IMAGE...
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "emblemset/NativeSize.h"
#include "platform/core/WorkPool.h"
#include "platform/icons/png/PngElementWriter.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/Resampler.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint {
namespace {

// Returns null when the image can't be loaded; the size is normalised only on success. A stage
// that needs more pixels than the 512 rendition passes a larger neededSide.
std::unique_ptr<Image> load(const std::string& path, std::uint32_t neededSide = 512) {
  DecodeLimits limits;
  limits.neededSide = neededSide;  // as the command line loads
  std::unique_ptr<Image> image = Image::initWithContentsOfFile(path, limits);
  if (image) NormaliseImageSize(*image);
  return image;
}

// Draws the image into a square of the given side and reads the pixels back as a bitmap. The side
// is 512 unless the caller says otherwise, and the 1024 stages use it too. Null means that the
// square could not be made or focused.
std::shared_ptr<BitmapImageRep> capture512(const Image& image, int side = 512) {
  std::unique_ptr<Image> square = resampleImage(image, side, NSImageInterpolationHigh);
  if (!square || !square->lockFocus()) return nullptr;
  // The capture reads from whatever has the focus, so it must come between lockFocus and
  // unlockFocus.
  auto capture =
      BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, float(side), float(side)));
  square->unlockFocus();
  return capture;
}

// Opens and decodes the file anew in each iteration, so reading it counts towards the time, though
// the system may serve it from its cache.
void Load(benchmark::State& state, std::string path) {
  for (auto _ : state) benchmark::DoNotOptimize(load(path));
}

void Rendition512(benchmark::State& state, std::string path) {
  // Loaded before the loop, so that decoding is left out and the resampling with its read-back is
  // what gets timed.
  const auto image = load(path);
  for (auto _ : state) benchmark::DoNotOptimize(capture512(*image));
}

// Starts from the decoded image and builds the set from scratch in each iteration; nothing is
// encoded to a file on disk here.
void WholeSet(benchmark::State& state, std::string path) {
  const auto image = load(path);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh));
}

void Encode512(benchmark::State& state, std::string path) {
  const auto image = load(path);
  const auto capture = capture512(*image);
  // Resampling and the conversion to plain RGBA bytes are done beforehand, leaving the PNG encoder
  // alone in the loop.
  Handle rgba = get32BitRGBADataFromBitmapImageRep(*capture, 512);
  PngWriteOptions options;
  // Follows the resampler's thread limit, whereas the 1024 stage takes its count from the work
  // pool.
  options.threads = resampler::MaxThreads();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        EncodePngRGBA(rgba.data(), PixelOrder::kRGBA, 512, 512, 512 * 4, options));
}

// Builds the set once, then writes it and attaches it over and over to the same path in the
// temporary folder.
void WriteAndAttach(benchmark::State& state, std::string path) {
  const auto image = load(path);
  auto set = Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh);
  const std::string out =
      (std::filesystem::temp_directory_path() / "run_stages_bench.icns").string();
  for (auto _ : state) {
    // The order matters: the file has to exist before an icon can be attached to it, and a failed
    // write skips the attaching.
    if (!set->writeToFile(out) || !set->setAsCustomIconForFile(out)) {
      state.SkipWithError("the icon file was not written");
      // Leaves the loop instead of returning, so the clean-up below still runs.
      break;
    }
  }
  std::filesystem::remove(out);
  // The sidecar sits beside the file under the same name with ._ in front. Removing a file that
  // doesn't exist is not an error, so this also works when attaching failed.
  std::filesystem::remove(std::filesystem::path(out).parent_path() / "._run_stages_bench.icns");
}

void LoadFor1024(benchmark::State& state, std::string path) {
  for (auto _ : state) benchmark::DoNotOptimize(load(path, 1024));
}

// Uses the same path as the 512 stage with twice the side, which means four times the pixels to
// produce.
void Rendition1024(benchmark::State& state, std::string path) {
  const auto image = load(path, 1024);
  for (auto _ : state) benchmark::DoNotOptimize(capture512(*image, 1024));
}

void Encode1024(benchmark::State& state, std::string path) {
  const auto image = load(path, 1024);
  // The side given here, the one in the conversion below and the encoder's width, height and
  // stride must agree; 1024 pixels make rows of 4096 bytes.
  const auto capture = capture512(*image, 1024);
  Handle rgba = get32BitRGBADataFromBitmapImageRep(*capture, 1024);
  PngWriteOptions options;
  options.threads = workpool::Threads();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        EncodePngRGBA(rgba.data(), PixelOrder::kRGBA, 1024, 1024, 1024 * 4, options));
}

// The image is loaded for 1024 pixels, and the final true asks for the high-resolution elements
// that WholeSet leaves out.
void RetinaSet(benchmark::State& state, std::string path) {
  const auto image = load(path, 1024);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh, true));
}

}  // namespace
}  // namespace glyphmint

int main(int argc, char** argv) {
  // Removes the flags it recognises from argv and lowers argc, so what remains after the program
  // name is taken as image paths. It must therefore run before the count is checked.
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [benchmark flags] IMAGE...\n", argv[0]);
    return 64;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    // Benchmarks are named after the file and the stage: /tmp/a.png gives a.png/load,
    // a.png/rendition512 and so on, which a benchmark filter can select.
    const std::string name = std::filesystem::path(path).filename().string();
    using glyphmint::Encode512, glyphmint::Load, glyphmint::Rendition512, glyphmint::WholeSet,
        glyphmint::WriteAndAttach, glyphmint::LoadFor1024, glyphmint::Rendition1024,
        glyphmint::Encode1024, glyphmint::RetinaSet;
    // Registered at run time because the inputs are known only from the command line. There are
    // nine stages per image, so two images give 18 benchmarks, each holding its own copy of the
    // path.
    for (auto [stage, function] :
         std::vector<std::pair<const char*, void (*)(benchmark::State&, std::string)>>{
             {"load", Load},
             {"rendition512", Rendition512},
             {"wholeSet", WholeSet},
             {"encode512", Encode512},
             {"writeAndAttach", WriteAndAttach},
             {"loadFor1024", LoadFor1024},
             {"rendition1024", Rendition1024},
             {"encode1024", Encode1024},
             {"retinaSet", RetinaSet}})
      benchmark::RegisterBenchmark((name + "/" + stage).c_str(), function, path)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  // The loop above only registers; loading and timing start here.
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
