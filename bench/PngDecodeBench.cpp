// PNG decoding, the fast path against the libpng path, on 4096 × 4096 RGBA
// icons written by Pillow: icon-4096.png of bench/make_inputs.py (smooth
// gradients and a soft disc, 0.6 MB, rows filtered Up and Paeth) and that
// script's photo, lightly blurred, with the icon's disc as alpha (16 MB,
// Paeth on almost every row, like the icons met in practice); plus what a
// decode cannot go below: the inflating alone and the unfiltering kernels
// alone on 4096-pixel rows.
//
// The inputs are written once into bench-inputs/ of the build folder with
// Debian's python3 (python3-pil).

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/codecs/png/IdatInflater.h"
#include "platform/imaging/codecs/png/PngFastPath.h"
#include "platform/imaging/codecs/png/PngUnfilter.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kInputs = fs::path(GLYPHMINT_BINARY_DIR) / "bench-inputs";

bool RunPython(const std::string& arguments) {
  const std::string command = "/usr/bin/python3 " + arguments;
  return std::system(command.c_str()) == 0;
}

// icon-4096.png, made by make_inputs.py, and photo-icon-4096.png from the
// same script's pictures.
bool MakeInputs() {
  const fs::path script = fs::path(GLYPHMINT_SOURCE_DIR) / "bench" / "make_inputs.py";
  std::string makeAll = "'";
  makeAll.append(script.string()).append("' '").append(kInputs.string()).append("'");
  if (!fs::exists(kInputs / "icon-4096.png") && !RunPython(makeAll)) return false;
  if (fs::exists(kInputs / "photo-icon-4096.png")) return true;
  const fs::path program = kInputs / "make-photo-icon.py";
  std::ofstream(program)
      << "import sys\n"
         "sys.path.insert(0, sys.argv[1])\n"
         "from PIL import ImageFilter\n"
         "import make_inputs\n"
         "photo = make_inputs.photo(4096, 4096).filter(ImageFilter.GaussianBlur(0.9))\n"
         "photo.putalpha(make_inputs.icon(4096).getchannel('A'))\n"
         "photo.save(sys.argv[2])\n";
  std::string makePhotoIcon = "'";
  makePhotoIcon.append(program.string()).append("' '").append(script.parent_path().string());
  makePhotoIcon.append("' '").append((kInputs / "photo-icon-4096.png").string()).append("'");
  return RunPython(makePhotoIcon);
}

Bytes ReadInput(const std::string& name) {
  static const bool made = MakeInputs();
  if (!made) return {};
  std::ifstream in(kInputs / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void DecodeRepeatedly(benchmark::State& state, const char* name, bool fast,
                      const glyphmint::DecodeLimits& limits = {},
                      glyphmint::codecs::IdatInflation inflate = {}) {
  const Bytes png = ReadInput(name);
  if (png.empty()) {
    state.SkipWithError("no input: Debian's python3 with Pillow is needed");
    return;
  }
  for (auto _ : state) {
    glyphmint::DecodedImage image;
    if (fast) {
      bool handled = false;
      image = glyphmint::codecs::DecodePngFast(png, limits, &handled, inflate);
    } else {
      image = glyphmint::codecs::DecodePngWithLibpng(png, limits);
    }
    if (!image) {
      state.SkipWithError("not decoded");
      return;
    }
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(png.size()));
  state.counters["file MB"] = double(png.size()) / 1e6;
}

using glyphmint::codecs::IdatInflation;

// At full size, as the Retina elements need: inflated a band at a time beside
// the unfiltering (as suited, on a machine of two cores or more), both on one
// thread, or whole at once.
void BM_FastPath(benchmark::State& state, const char* name, IdatInflation inflation) {
  DecodeRepeatedly(state, name, true, {}, inflation);
}
void BM_Libpng(benchmark::State& state, const char* name) { DecodeRepeatedly(state, name, false); }

BENCHMARK_CAPTURE(BM_FastPath, icon, "icon-4096.png", IdatInflation::kAsSuited)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPath, icon_one_thread, "icon-4096.png",
                  IdatInflation::kStreamedOnOneThread)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPath, icon_whole, "icon-4096.png", IdatInflation::kWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libpng, icon, "icon-4096.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPath, photo_icon, "photo-icon-4096.png", IdatInflation::kAsSuited)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPath, photo_icon_one_thread, "photo-icon-4096.png",
                  IdatInflation::kStreamedOnOneThread)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPath, photo_icon_whole, "photo-icon-4096.png", IdatInflation::kWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libpng, photo_icon, "photo-icon-4096.png")->Unit(benchmark::kMillisecond);

// Reduced as the command line loads (to 1024 × 1024 for a 512 icon), the same
// three ways.
void BM_FastPathReduced(benchmark::State& state, const char* name, IdatInflation inflation) {
  DecodeRepeatedly(state, name, true, {.neededSide = 512}, inflation);
}
void BM_LibpngReduced(benchmark::State& state, const char* name) {
  DecodeRepeatedly(state, name, false, {.neededSide = 512});
}
BENCHMARK_CAPTURE(BM_FastPathReduced, icon, "icon-4096.png", IdatInflation::kAsSuited)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPathReduced, icon_one_thread, "icon-4096.png",
                  IdatInflation::kStreamedOnOneThread)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPathReduced, icon_whole, "icon-4096.png", IdatInflation::kWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibpngReduced, icon, "icon-4096.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPathReduced, photo_icon, "photo-icon-4096.png", IdatInflation::kAsSuited)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPathReduced, photo_icon_one_thread, "photo-icon-4096.png",
                  IdatInflation::kStreamedOnOneThread)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastPathReduced, photo_icon_whole, "photo-icon-4096.png",
                  IdatInflation::kWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibpngReduced, photo_icon, "photo-icon-4096.png")
    ->Unit(benchmark::kMillisecond);

// The floor of a decode: the IDAT data inflated alone, whole by libdeflate
// into one buffer or by the streaming inflater into one band's buffer, piece
// after piece; the unfiltering alone is BM_Unfilter below (a decode is a mix
// of its filters).
struct IdatData {
  Bytes file;
  std::size_t firstIdat = 0;
  std::uint64_t chunks = 0;
  Bytes joined;
  std::size_t rawBytes = 0;
};
IdatData ReadIdat(const char* name) {
  IdatData idat;
  idat.file = ReadInput(name);
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(idat.file[at]) << 24 | std::uint32_t(idat.file[at + 1]) << 16 |
           std::uint32_t(idat.file[at + 2]) << 8 | idat.file[at + 3];
  };
  std::size_t channels = 4;
  for (std::size_t pos = 8; pos + 12 <= idat.file.size();) {
    const std::size_t length = be32(pos);
    const char* type = reinterpret_cast<const char*>(&idat.file[pos + 4]);
    if (std::string(type, 4) == "IHDR") {
      const std::uint8_t colourType = idat.file[pos + 17];
      channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
      idat.rawBytes = (1 + be32(pos + 8) * channels) * be32(pos + 12);
    } else if (std::string(type, 4) == "IDAT") {
      if (idat.chunks++ == 0) idat.firstIdat = pos;
      idat.joined.insert(idat.joined.end(), idat.file.begin() + long(pos + 8),
                         idat.file.begin() + long(pos + 8 + length));
    }
    pos += 12 + length;
  }
  return idat;
}

void BM_InflateWhole(benchmark::State& state, const char* name) {
  const IdatData idat = ReadIdat(name);
  Bytes raw(idat.rawBytes);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::size_t made = 0;
    if (libdeflate_zlib_decompress(decompressor, idat.joined.data(), idat.joined.size(), raw.data(),
                                   raw.size(), &made) != LIBDEFLATE_SUCCESS) {
      state.SkipWithError("not inflated");
      break;
    }
    benchmark::DoNotOptimize(raw.data());
  }
  libdeflate_free_decompressor(decompressor);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(raw.size()));
}
void BM_InflateStreamed(benchmark::State& state, const char* name) {
  const IdatData idat = ReadIdat(name);
  Bytes band(std::size_t(512) << 10);
  for (auto _ : state) {
    glyphmint::codecs::IdatInflater inflater(idat.file.data(), idat.firstIdat, idat.chunks,
                                             idat.joined.size(), idat.rawBytes);
    bool ok = inflater.start();
    for (std::size_t done = 0; ok && done < idat.rawBytes; done += band.size())
      ok = inflater.read(band.data(), std::min(band.size(), idat.rawBytes - done));
    if (!ok || !inflater.endsExactly()) {
      state.SkipWithError("not inflated");
      break;
    }
    benchmark::DoNotOptimize(band.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(idat.rawBytes));
}
BENCHMARK_CAPTURE(BM_InflateWhole, icon, "icon-4096.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateStreamed, icon, "icon-4096.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateWhole, photo_icon, "photo-icon-4096.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateStreamed, photo_icon, "photo-icon-4096.png")
    ->Unit(benchmark::kMillisecond);

// The other half of the floor: the file's own rows (its mix of filters)
// unfiltered alone into an RGBA image, as the fast path does them (Paeth
// rows in pairs), from the filtered image inflated beforehand.
void BM_UnfilterRows(benchmark::State& state, const char* name) {
  const IdatData idat = ReadIdat(name);
  const std::size_t width = 4096, rowBytes = idat.rawBytes / 4096, height = 4096;
  const int channels = int((rowBytes - 1) / width);
  Bytes raw(idat.rawBytes), out(width * 4 * height);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::size_t made = 0;
  const bool inflated =
      libdeflate_zlib_decompress(decompressor, idat.joined.data(), idat.joined.size(), raw.data(),
                                 raw.size(), &made) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(decompressor);
  if (!inflated || channels < 3) {
    state.SkipWithError("not a 4096-pixel-wide RGB or RGBA input");
    return;
  }
  for (auto _ : state) {
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* row = raw.data() + y * rowBytes;
      std::uint8_t* rgba = out.data() + y * width * 4;
      const std::uint8_t* above = y ? rgba - width * 4 : nullptr;
      if (row[0] == 4 && y > 0 && y + 1 < height && row[rowBytes] == 4) {
        glyphmint::codecs::UnfilterPaethRowPairToRgba(row + 1, row + rowBytes + 1, above, rgba,
                                                      rgba + width * 4, width, channels);
        ++y;
      } else {
        glyphmint::codecs::UnfilterRowToRgba(row[0], row + 1, above, rgba, width, channels);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}
BENCHMARK_CAPTURE(BM_UnfilterRows, icon, "icon-4096.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnfilterRows, photo_icon, "photo-icon-4096.png")
    ->Unit(benchmark::kMillisecond);

// One filter over 4096 rows of 4096 pixels (64 MB out), RGB or RGBA in.
void BM_Unfilter(benchmark::State& state) {
  const unsigned filter = unsigned(state.range(0));
  const int channels = int(state.range(1));
  constexpr std::size_t kWidth = 4096, kRows = 4096;
  Bytes in(kWidth * std::size_t(channels) * kRows), out(kWidth * 4 * kRows);
  std::mt19937 random(1);
  for (auto& b : in) b = std::uint8_t(random());
  for (auto _ : state) {
    for (std::size_t y = 0; y < kRows; ++y) {
      std::uint8_t* row = out.data() + y * kWidth * 4;
      glyphmint::codecs::UnfilterRowToRgba(filter, in.data() + y * kWidth * std::size_t(channels),
                                           y ? row - kWidth * 4 : nullptr, row, kWidth, channels);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}
// Paeth rows two at a time, as the fast path takes runs of them.
void BM_UnfilterPaethPairs(benchmark::State& state) {
  const int channels = int(state.range(0));
  constexpr std::size_t kWidth = 4096, kRows = 4096;
  const std::size_t inRow = kWidth * std::size_t(channels), outRow = kWidth * 4;
  Bytes in(inRow * kRows), out(outRow * kRows);
  std::mt19937 random(1);
  for (auto& b : in) b = std::uint8_t(random());
  for (auto _ : state) {
    glyphmint::codecs::UnfilterRowToRgba(4, in.data(), nullptr, out.data(), kWidth, channels);
    for (std::size_t y = 1; y + 1 < kRows; y += 2) {
      std::uint8_t* row = out.data() + y * outRow;
      glyphmint::codecs::UnfilterPaethRowPairToRgba(in.data() + y * inRow,
                                                    in.data() + (y + 1) * inRow, row - outRow, row,
                                                    row + outRow, kWidth, channels);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}
BENCHMARK(BM_UnfilterPaethPairs)
    ->ArgName("channels")
    ->Arg(4)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Unfilter)
    ->ArgNames({"filter", "channels"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
