// WebP through libwebp: lossy, lossless, with or without alpha; of an
// animation the first frame as composed on its canvas; an ICC profile from
// the container's ICCP chunk brought to sRGB.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/colour/ColourManagement.h"

namespace glyphmint::codecs {
namespace {

// libwebp keeps whole-picture buffers for some kinds of file: lossless
// pictures their every pixel (4 bytes), lossy ones their alpha plane (1
// byte), animations two canvases (8 bytes). Files whose buffers would pass
// this are refused; lossy pictures are otherwise decoded row by row, scaled
// as they go.
constexpr std::uint64_t kMaxDecoderBytes = std::uint64_t(160) << 20;

std::uint64_t WholePictureBytes(const WebPBitstreamFeatures& features, std::uint64_t pixels) {
  if (features.has_animation) return pixels * 8;
  if (features.format == 2) return pixels * 4;  // lossless
  return features.has_alpha ? pixels : 0;
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Decodes the first frame of an animation, composed on the canvas, into
// `out` (canvas size, RGBA, no row gaps).
bool DecodeFirstFrame(const WebPData& data, std::uint8_t* out, std::size_t outBytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return false;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      std::uint64_t(info.canvas_width) * info.canvas_height * 4 != outBytes)
    return false;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return false;
  std::memcpy(out, frame, outBytes);
  return true;
}

}  // namespace

bool SniffWebp(Bytes bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

DecodedImage DecodeWebp(Bytes bytes, const DecodeLimits& limits) {
  WebPBitstreamFeatures features;
  switch (WebPGetFeatures(bytes.data(), bytes.size(), &features)) {
    case VP8_STATUS_OK:
      break;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return DecodeFailure(DecodeStatus::kUnsupported);
    case VP8_STATUS_OUT_OF_MEMORY:
      return DecodeFailure(DecodeStatus::kOutOfMemory);
    default:
      return DecodeFailure(DecodeStatus::kCorrupt);
  }
  // The demuxer accepts complete files only: a cut one gives no image.
  const WebPData data = {bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return DecodeFailure(DecodeStatus::kCorrupt);
  const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  if (const DecodeStatus status = SizeStatus(width, height, limits); status != DecodeStatus::kOk)
    return DecodeFailure(status);

  if (const std::uint64_t needed = WholePictureBytes(features, std::uint64_t(width) * height);
      needed > kMaxDecoderBytes) {
    SetLastError(kFailureTooLarge, "decoding the WebP picture of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels needs " +
                                       std::to_string(needed >> 20) +
                                       " MiB, more than the limit of " +
                                       std::to_string(kMaxDecoderBytes >> 20) + " MiB");
    return DecodeFailure(DecodeStatus::kTooLarge);
  }

  // A still picture larger than needed is scaled by libwebp as it decodes.
  const int factor = features.has_animation ? 1 : ReductionFactor(width, height, limits);
  const auto divisor = static_cast<std::uint32_t>(factor);  // 1 or more
  const int outWidth = int((width + divisor - 1) / divisor);
  const int outHeight = int((height + divisor - 1) / divisor);
  auto bitmap = MakeOutputBitmap(outWidth, outHeight);
  if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
  std::uint8_t* pixels = bitmap->bitmapData();
  const std::size_t size = bitmap->planeSize();
  if (features.has_animation) {
    if (!DecodeFirstFrame(data, pixels, size)) return DecodeFailure(DecodeStatus::kCorrupt);
  } else {
    if (features.width != int(width) || features.height != int(height))
      return DecodeFailure(DecodeStatus::kCorrupt);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return DecodeFailure(DecodeStatus::kUnsupported);
    if (factor > 1) {
      config.options.use_scaling = 1;
      config.options.scaled_width = outWidth;
      config.options.scaled_height = outHeight;
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = bitmap->bytesPerRow();
    config.output.u.RGBA.size = size;
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
      return DecodeFailure(status == VP8_STATUS_OUT_OF_MEMORY         ? DecodeStatus::kOutOfMemory
                           : status == VP8_STATUS_UNSUPPORTED_FEATURE ? DecodeStatus::kUnsupported
                                                                      : DecodeStatus::kCorrupt);
    if (factor > 1) RecordFullSize(*bitmap, int(width), int(height));
  }
  if (flags & ICCP_FLAG) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
      auto transform =
          SrgbTransform::FromIccProfile({chunk.chunk.bytes, chunk.chunk.size}, PixelLayout::kRGBA);
      if (transform)
        transform->convert(pixels, pixels, std::size_t(outWidth) * std::size_t(outHeight));
      WebPDemuxReleaseChunkIterator(&chunk);
    }
  }
  DecodedImage image = SingleBitmapImage(std::move(bitmap));
  if (image) image.size = image.reps.front()->size();
  return image;
}

}  // namespace glyphmint::codecs
