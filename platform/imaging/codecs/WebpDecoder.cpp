// WebP through libwebp: lossy, lossless, with or without alpha; of an
// animation the first frame as composed on its canvas; an ICC profile from
// the container's ICCP chunk brought to sRGB.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ColorManagement.h"

namespace glyphmint::codecs {
namespace {

// Lets unique_ptr release the demuxer on each early return of DecodeWebp.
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
  // Colour stays unmultiplied by alpha, as WebPDecodeRGBAInto delivers it for stills, so the ICC
  // conversion treats both paths alike.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return false;
  WebPAnimInfo info;
  // The copy below moves outBytes bytes, so the canvas must fill `out` exactly. The product is
  // taken in 64 bits: 40000 × 40000 × 4 would overflow 32.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      std::uint64_t(info.canvas_width) * info.canvas_height * 4 != outBytes)
    return false;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return false;
  // The frame buffer belongs to the decoder and goes away with it on return, hence the copy.
  std::memcpy(out, frame, outBytes);
  return true;
}

}  // namespace

// Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are skipped.
bool SniffWebp(Bytes bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// Takes the kind of picture from the bitstream features but the output size from the container's
// canvas. Pixels are decoded straight into the output bitmap, then colour-converted there.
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
  // Tested before the bitmap is allocated, so a refused canvas costs no pixel memory.
  if (const DecodeStatus status = SizeStatus(width, height, limits); status != DecodeStatus::kOk)
    return DecodeFailure(status);

  auto bitmap = MakeOutputBitmap(int(width), int(height));
  if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
  std::uint8_t* pixels = bitmap->bitmapData();
  const std::size_t size = bitmap->planeSize();
  if (features.has_animation) {
    if (!DecodeFirstFrame(data, pixels, size)) return DecodeFailure(DecodeStatus::kCorrupt);
  } else {
    // A still is written at its own size into a bitmap of canvas size; if the two differed, the
    // picture would not fit or would leave part of the bitmap unwritten.
    if (features.width != int(width) || features.height != int(height))
      return DecodeFailure(DecodeStatus::kCorrupt);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels, size, bitmap->bytesPerRow()))
      return DecodeFailure(DecodeStatus::kCorrupt);
  }

  if (flags & ICCP_FLAG) {
    WebPChunkIterator chunk;
    // Chunk numbers start at 1, so this asks for the first ICCP chunk. The iterator needs
    // releasing only when the lookup succeeds.
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
      auto transform =
          SrgbTransform::FromIccProfile({chunk.chunk.bytes, chunk.chunk.size}, PixelLayout::kRGBA);
      // Converts in place, which works because input and output both take four bytes per pixel.
      // Without a transform the decoded colours stand, and the picture is still returned.
      if (transform) transform->convert(pixels, pixels, std::size_t(width) * height);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
  }
  return SingleBitmapImage(std::move(bitmap));
}

}  // namespace glyphmint::codecs
