// HEIC/AVIF and JPEG 2000: the module decodes into a bitmap that this side
// makes (after checking the size against the limits), and the embedded colour
// profile, if any, is then applied here.
#include <limits>
#include <new>
#include <vector>

#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ColorManagement.h"
#include "platform/imaging/codecs/ModuleDecoders.h"
#include "platform/imaging/codecs/ModuleLoader.h"

namespace glyphmint::codecs {
namespace {

// Larger embedded profiles are ignored: real ones are a few kilobytes.
constexpr std::size_t kMaxIccProfileBytes = 4 * 1024 * 1024;

struct RasterSink {
  const DecodeLimits* limits = nullptr;
  std::shared_ptr<BitmapImageRep> bitmap;
  std::vector<std::uint8_t> iccProfile;
  // Why the pixels were refused, which the module reports only as no memory.
  DecodeStatus refusal = DecodeStatus::kOk;
};

std::uint8_t* SinkPixels(void* context, std::uint32_t width, std::uint32_t height,
                         std::size_t* bytesPerRow) {
  auto* sink = static_cast<RasterSink*>(context);
  if (sink->bitmap || !bytesPerRow) return nullptr;
  if (const DecodeStatus size = SizeStatus(width, height, *sink->limits);
      size != DecodeStatus::kOk) {
    sink->refusal = size;
    return nullptr;
  }
  sink->bitmap = MakeOutputBitmap(int(width), int(height));
  if (!sink->bitmap) {
    sink->refusal = DecodeStatus::kOutOfMemory;
    return nullptr;
  }
  *bytesPerRow = std::size_t(sink->bitmap->bytesPerRow());
  return sink->bitmap->bitmapData();
}

std::uint8_t* SinkIccProfile(void* context, std::size_t size) {
  auto* sink = static_cast<RasterSink*>(context);
  if (size == 0 || size > kMaxIccProfileBytes || !sink->iccProfile.empty()) return nullptr;
  try {
    sink->iccProfile.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return sink->iccProfile.data();
}

// Brings the pixels to sRGB; a profile that is sRGB already, or that cannot
// be used, leaves them as decoded.
void ApplyProfile(BitmapImageRep& bitmap, std::span<const std::uint8_t> profile) {
  const auto transform = SrgbTransform::FromIccProfile(profile, PixelLayout::kRGBA);
  if (!transform) return;
  // The output bitmap has no gaps between rows: one run of pixels.
  const std::size_t count = std::size_t(bitmap.pixelsWide()) * std::size_t(bitmap.pixelsHigh());
  transform->convert(bitmap.bitmapData(), bitmap.bitmapData(), count);
}

DecodedImage DecodeWithModule(DecoderModule which, Bytes bytes, const DecodeLimits& limits) {
  const gm_module_v1* module = OpenDecoderModule(which);
  if (!module || !module->decode) return DecodeFailure(DecodeStatus::kUnavailable);
  if (bytes.empty()) return DecodeFailure(DecodeStatus::kCorrupt);
  RasterSink sink;
  sink.limits = &limits;
  const gm_module_sink callbacks = {&sink, SinkPixels, SinkIccProfile};
  gm_module_limits moduleLimits;
  moduleLimits.max_pixels = std::min(limits.maxPixels, kMaxBitmapPixels);
  const int result = module->decode(bytes.data(), bytes.size(), &moduleLimits, &callbacks);
  if (result != GM_MODULE_OK) {
    const bool refused = result == GM_MODULE_NO_MEMORY && sink.refusal != DecodeStatus::kOk;
    return DecodeFailure(refused ? sink.refusal : StatusOfModuleResult(result));
  }
  if (!sink.bitmap) return DecodeFailure(DecodeStatus::kCorrupt);
  if (!sink.iccProfile.empty()) ApplyProfile(*sink.bitmap, sink.iccProfile);
  return SingleBitmapImage(std::move(sink.bitmap));
}

}  // namespace

DecodeStatus StatusOfModuleResult(int result) {
  switch (result) {
    case GM_MODULE_OK:
      return DecodeStatus::kOk;
    case GM_MODULE_CORRUPT:
      return DecodeStatus::kCorrupt;
    case GM_MODULE_TOO_LARGE:
      return DecodeStatus::kTooLarge;
    case GM_MODULE_NO_MEMORY:
      return DecodeStatus::kOutOfMemory;
    case GM_MODULE_UNSUPPORTED:
    case GM_MODULE_BAD_ARGUMENT:
    default:
      return DecodeStatus::kUnsupported;
  }
}

DecodedImage DecodeHeif(Bytes bytes, const DecodeLimits& limits) {
  return DecodeWithModule(DecoderModule::kHeif, bytes, limits);
}

DecodedImage DecodeJpeg2000(Bytes bytes, const DecodeLimits& limits) {
  return DecodeWithModule(DecoderModule::kJpeg2000, bytes, limits);
}

}  // namespace glyphmint::codecs
