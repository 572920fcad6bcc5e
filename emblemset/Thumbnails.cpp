// Building a full icon set from one image: the 512 rendition from the source,
// every smaller one from the 512 rendition.
#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementCodec.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/png/PngElementWriter.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Resampler.h"
#include "platform/log/NSLog.h"

namespace glyphmint {

namespace thumbnails {
ResampleFunction resample = &resampleImage;

std::shared_ptr<BitmapImageRep> CaptureSquare(Image& square, std::int32_t side) {
  if (!square.lockFocus()) return nullptr;
  auto capture =
      BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, float(side), float(side)));
  square.unlockFocus();
  return capture;
}
}  // namespace thumbnails

namespace {

// One element on its way into the icns data: converted from its capture at
// once, encoded at once or (a PNG element) on a thread of its own while the
// smaller sizes are made, and stored later in table order, so that the icns
// data and the log are what setting the elements one by one gives.
struct PendingElement {
  OSType type = 0;
  bool converted = false;  // false: the converter gave null
  OSErr encoding = noErr;  // the encoding's result, once `worker` is joined
  Handle stored;
  std::thread worker;
};

// Threads the 512 and 256 elements are filtered and compressed on. Their rows
// are compressed in eight and two slices, a slice per thread at a time, so up
// to eight threads pay where the machine has the cores: a 6000 × 4000 photo's
// set takes 29 ms on eight against 33 ms on four, while the smaller sizes are
// made on this thread.
int EncodeThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores, 1u, 8u));
}

void EncodePngElement(PendingElement& pending, Handle rgba, int side, int threads) {
  PngWriteOptions options;
  options.threads = threads;
  pending.stored =
      EncodePngRGBA(rgba.data(), PixelOrder::kRGBA, side, side, std::size_t(side) * 4, options);
  pending.encoding = pending.stored ? noErr : memFullErr;
}

// Converts and encodes element `info` from `capture` into `pending`.
void PrepareElement(const ElementTypeInfo& info, const BitmapImageRep& capture,
                    PendingElement& pending) {
  pending.type = info.type;
  if (info.encoding == ElementEncoding::kPNG && info.layout == RawLayout::kARGB32) {
    Handle rgba = get32BitRGBADataFromBitmapImageRep(capture, info.pixelSize);
    if (!rgba) return;
    pending.converted = true;
    const int threads = info.pixelSize >= 256 ? EncodeThreads() : 1;
    try {
      pending.worker = std::thread(EncodePngElement, std::ref(pending), std::move(rgba),
                                   info.pixelSize, threads);
    } catch (const std::system_error&) {
      EncodePngElement(pending, std::move(rgba), info.pixelSize, threads);
    }
    return;
  }
  const ElementConverter converter = ConverterForLayout(info.layout);
  Handle raw = converter ? converter(capture, info.pixelSize) : Handle();
  if (!raw) return;
  pending.converted = true;
  pending.encoding = EncodeIconElement(info.type, raw.bytes(), &pending.stored);
}

// Waits for `pending` and stores it as setEmblemsetElement would have.
void StoreElement(Handle& icns, PendingElement& pending) {
  if (pending.worker.joinable()) pending.worker.join();
  if (!pending.converted) {
    NSLog("Null data returned to setEmblemsetElement:fromBitmapImageRep:");
    return;
  }
  OSErr result = pending.encoding;
  if (result == noErr) result = SetEncodedEmblemsetData(icns, pending.type, pending.stored.bytes());
  DisposeHandle(pending.stored);
  if (result != noErr) NSLog("SetEmblemsetData() returned error %d", int(result));
}

template <typename... Args>
std::unique_ptr<Emblemset> MakeWithThumbnails(const Image& image, Args... interpolation) {
  std::unique_ptr<Emblemset> set(new (std::nothrow) Emblemset);
  if (!set || !set->initWithThumbnailsOfImage(image, interpolation...)) return nullptr;
  return set;
}

}  // namespace

bool Emblemset::initWithThumbnailsOfImage(const Image& image) {
  return initWithThumbnailsOfImage(image, NSImageInterpolationHigh);
}

bool thumbnails::BuildElements(Emblemset& set, const Image& image, unsigned usingImageInterpolation,
                               const SideSource& ownSource) {
  std::unique_ptr<Image> square = thumbnails::resample(image, 512, usingImageInterpolation);
  if (!square) return false;
  std::shared_ptr<BitmapImageRep> capture = thumbnails::CaptureSquare(*square, 512);
  if (!capture) return false;
  // Every smaller size is made from this 512 image, so the fitting of the
  // source is decided once and each size shows the same proportions.
  std::unique_ptr<Image> image512 = Image::initWithSize(NSMakeSize(512, 512));
  if (!image512) return false;
  image512->addRepresentation(capture);
  if (image512->representations().empty()) return false;

  // The elements of the full set in table order, each side resampled once.
  // A size that cannot be made is left out; the others are still set.
  std::vector<PendingElement> pending;
  try {
    pending.reserve(ElementTypes().size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::int32_t side = 512;
  std::shared_ptr<BitmapImageRep> sideCapture = capture;
  capture.reset();
  square.reset();
  for (const ElementTypeInfo& info : ElementTypes()) {
    if (!info.inFullSet) continue;
    if (info.pixelSize != side) {
      side = info.pixelSize;
      sideCapture.reset();
      const Image* own = ownSource ? ownSource(side) : nullptr;
      std::unique_ptr<Image> smaller =
          thumbnails::resample(own ? *own : *image512, side, usingImageInterpolation);
      if (smaller) sideCapture = CaptureSquare(*smaller, side);
    }
    if (!sideCapture) continue;
    pending.emplace_back();
    PrepareElement(info, *sideCapture, pending.back());
  }
  for (PendingElement& element : pending)
    StoreElement(EmblemsetDataAccess::emblemsetData(set), element);
  return true;
}

bool Emblemset::initWithThumbnailsOfImage(const Image& image, unsigned usingImageInterpolation) {
  if (!init()) return false;
  // A failure before the 512 element exists leaves no object behind.
  if (!thumbnails::BuildElements(*this, image, usingImageInterpolation, nullptr)) {
    DisposeHandle(hEmblemset);
    return false;
  }
  return true;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithThumbnailsOfImage(const Image& image) {
  return MakeWithThumbnails(image);
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithThumbnailsOfImage(
    const Image& image, unsigned usingImageInterpolation) {
  return MakeWithThumbnails(image, usingImageInterpolation);
}

}  // namespace glyphmint
