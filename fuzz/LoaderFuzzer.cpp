// Fuzz target: the image loader as a whole, over every format it sniffs
// (decoder modules included), with limits smaller than normal so that large
// claimed sizes are refused quickly. Whatever decodes is then used as drawing
// would use it: every pixel of a bitmap is read, a vector image is rendered.
// A JPEG is also decoded with its coefficients packed, which only large files
// use otherwise: the same pixels or the same failure, or a refusal when the
// small budget given for it is too small. A PNG is also decoded by the fast
// path streamed, on two threads and on one, which only large files use
// otherwise: where it takes the file, libpng's pixels, or a refusal where
// libpng refuses too. Each input is decoded reduced too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/codecs/ImageLoader.h"
#include "platform/imaging/codecs/jpeg/JpegDecoder.h"
#include "platform/imaging/codecs/png/PngFastPath.h"

namespace {

constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 22;
constexpr int kCanvasSide = 64;

// Impossible outcomes: a decoder let through what the limits forbid, or gave
// an image that cannot be drawn.
[[noreturn]] void Broken() { std::abort(); }

void ReadEveryPixel(const glyphmint::BitmapImageRep& bitmap) {
  if (std::uint64_t(bitmap.pixelsWide()) * std::uint64_t(bitmap.pixelsHigh()) > kMaxPixels)
    Broken();
  volatile std::uint8_t sink = 0;
  for (int plane = 0; plane < bitmap.numberOfPlanes(); ++plane) {
    const std::uint8_t* data = bitmap.planeData(plane);
    if (!data) Broken();
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < bitmap.planeSize(); ++i) sum = std::uint8_t(sum + data[i]);
    sink = sum;
  }
  (void)sink;
}

const glyphmint::BitmapImageRep* OnlyBitmap(const glyphmint::DecodedImage& image) {
  if (image.reps.size() != 1 || !image.reps[0] || !image.reps[0]->isBitmap()) return nullptr;
  return static_cast<const glyphmint::BitmapImageRep*>(image.reps[0].get());
}

void ComparePackedCoefficients(const std::uint8_t* data, std::size_t size,
                               const glyphmint::DecodeLimits& limits) {
  namespace codecs = glyphmint::codecs;
  if (!codecs::SniffJpeg({data, size})) return;
  const glyphmint::DecodedImage own = codecs::DecodeJpeg(
      {data, size}, limits, {.plainLimit = std::numeric_limits<std::size_t>::max()});
  const glyphmint::DecodedImage packed =
      codecs::DecodeJpeg({data, size}, limits, {.plainLimit = 0, .budget = std::size_t(16) << 20});
  // The packed store may run out of its budget before libjpeg meets a fault.
  if (packed.status == glyphmint::DecodeStatus::kTooLarge) return;
  if (packed.status != own.status) Broken();
  if (!own) return;
  const glyphmint::BitmapImageRep* a = OnlyBitmap(own);
  const glyphmint::BitmapImageRep* b = OnlyBitmap(packed);
  if (!a || !b || a->pixelsWide() != b->pixelsWide() || a->pixelsHigh() != b->pixelsHigh())
    Broken();
  for (int y = 0; y < a->pixelsHigh(); ++y)
    if (std::memcmp(a->bitmapData() + std::size_t(y) * std::size_t(a->bytesPerRow()),
                    b->bitmapData() + std::size_t(y) * std::size_t(b->bytesPerRow()),
                    std::size_t(a->pixelsWide()) * 4) != 0)
      Broken();
}

bool SamePixels(const glyphmint::BitmapImageRep& a, const glyphmint::BitmapImageRep& b) {
  if (a.pixelsWide() != b.pixelsWide() || a.pixelsHigh() != b.pixelsHigh()) return false;
  for (int y = 0; y < a.pixelsHigh(); ++y)
    if (std::memcmp(a.bitmapData() + std::size_t(y) * std::size_t(a.bytesPerRow()),
                    b.bitmapData() + std::size_t(y) * std::size_t(b.bytesPerRow()),
                    std::size_t(a.pixelsWide()) * 4) != 0)
      return false;
  return true;
}

void CompareStreamedPng(const std::uint8_t* data, std::size_t size,
                        glyphmint::DecodeLimits limits) {
  namespace codecs = glyphmint::codecs;
  if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) return;
  for (const std::uint32_t neededSide : {0u, 4u}) {
    limits.neededSide = neededSide;
    const glyphmint::DecodedImage libpng = codecs::DecodePngWithLibpng({data, size}, limits);
    for (const codecs::IdatInflation inflation :
         {codecs::IdatInflation::kStreamed, codecs::IdatInflation::kStreamedOnOneThread}) {
      bool handled = false;
      const glyphmint::DecodedImage fast =
          codecs::DecodePngFast({data, size}, limits, &handled, inflation);
      if (!handled) continue;
      if (!fast) {
        if (libpng) Broken();
        continue;
      }
      const glyphmint::BitmapImageRep* a = OnlyBitmap(fast);
      const glyphmint::BitmapImageRep* b = OnlyBitmap(libpng);
      if (!a || !b || !SamePixels(*a, *b)) Broken();
    }
  }
}

// Decoded for a small needed side, as the tool decodes every input (for 512):
// rows reduced as they arrive, resolution levels left out, TIFF read a row
// at a time. An image stands for the whole picture: where the full decode
// gave one too, its size and native size are the full picture's.
void CheckReducedDecode(const std::uint8_t* data, std::size_t size, glyphmint::DecodeLimits limits,
                        const glyphmint::DecodedImage& full) {
  limits.neededSide = 4;
  const glyphmint::DecodedImage reduced = glyphmint::LoadImageFromData({data, size}, limits);
  if (!reduced) {
    if (reduced.status == glyphmint::DecodeStatus::kOk) Broken();
    return;
  }
  const glyphmint::BitmapImageRep* bitmap = OnlyBitmap(reduced);
  if (bitmap) ReadEveryPixel(*bitmap);
  const glyphmint::BitmapImageRep* whole = OnlyBitmap(full);
  if (!bitmap || !whole) return;
  if (bitmap->nativePixelsWide() != whole->nativePixelsWide() ||
      bitmap->nativePixelsHigh() != whole->nativePixelsHigh() ||
      bitmap->pixelsWide() > whole->pixelsWide() || bitmap->pixelsHigh() > whole->pixelsHigh())
    Broken();
}

}  // namespace

// Leaks inside the system's libraries that are not ours to fix:
// - fontconfig, which librsvg reaches through pango for SVG text, keeps its
//   font lists for the life of the process by design;
// - libheif 1.15 does not release the 40-byte data block it made for dav1d
//   when dav1d refuses an empty AV1 item.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdav1d.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  glyphmint::DecodeLimits limits;
  limits.maxPixels = kMaxPixels;
  limits.maxFileBytes = std::uint64_t(1) << 24;
  const glyphmint::DecodedImage image = glyphmint::LoadImageFromData({data, size}, limits);
  ComparePackedCoefficients(data, size, limits);
  CompareStreamedPng(data, size, limits);
  CheckReducedDecode(data, size, limits, image);
  // An image and a reason for no image exclude each other.
  if (!image) {
    if (image.status == glyphmint::DecodeStatus::kOk) Broken();
    return 0;
  }
  if (image.status != glyphmint::DecodeStatus::kOk) Broken();
  if (!std::isfinite(image.size.width) || !std::isfinite(image.size.height) ||
      image.size.width <= 0 || image.size.height <= 0)
    Broken();

  std::vector<std::uint8_t> canvas(std::size_t(kCanvasSide) * kCanvasSide * 4);
  const glyphmint::CanvasView view = {canvas.data(), kCanvasSide, kCanvasSide, kCanvasSide * 4};
  for (const auto& rep : image.reps) {
    if (!rep) Broken();
    if (rep->isBitmap()) {
      ReadEveryPixel(static_cast<const glyphmint::BitmapImageRep&>(*rep));
    } else if (const auto* vector = dynamic_cast<const glyphmint::VectorImageRep*>(rep.get())) {
      // Into the whole canvas, and shifted half out of it at a fraction.
      vector->renderInto(view, {0, 0, kCanvasSide, kCanvasSide}, true);
      vector->renderInto(view, {-20.5f, 30.25f, 48, 40}, false);
    }
  }
  return 0;
}
