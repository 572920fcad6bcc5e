// WebP through libwebp: lossy, lossless, with or without alpha; of an
// animation the first frame as composed on its canvas; an ICC profile from
// the container's ICCP chunk brought to sRGB.
//
// A still picture is never held whole: the container is checked on a copy
// of its chunk headers; a lossy picture is fed to libwebp's incremental
// decoder a piece at a time, which keeps only what it has not yet used, and
// a lossless one is decoded from its own chunk alone. Of an animation only
// the first frame's bytes are read, the one frame composed.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/SparseCopy.h"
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

std::uint32_t LoadLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// How many bytes of a chunk's payload the container parsers look at: the
// VP8X fields, a VP8 frame header or a VP8L header.
constexpr std::size_t kChunkPrefixBytes = 64;
// The fields of an animation frame before its chunks: offset, size,
// duration and flags.
constexpr std::uint64_t kFrameFieldBytes = 16;
// The piece read at a time, from the file and into the decoder.
constexpr std::size_t kPieceBytes = std::size_t(64) << 10;

// Copies into `copy` the headers of the chunks in [at, end), each with the
// first bytes of its payload, and whole ICCP chunks; at the top level
// (`frames`), within each animation frame (ANMF) too its fields and the
// headers of its own chunks. Frames hold no frames: the walk goes one level
// down and no further, however a file nests them.
bool CopyChunkHeaders(SparseCopy& copy, std::uint64_t at, std::uint64_t end, bool frames) {
  while (at + 8 <= end) {
    if (!copy.fill(at, 8 + kChunkPrefixBytes)) return false;
    const std::uint64_t payload = LoadLE32(copy.at(at + 4));
    if (std::memcmp(copy.at(at), "ICCP", 4) == 0 && !copy.fill(at, 8 + payload)) return false;
    if (frames && std::memcmp(copy.at(at), "ANMF", 4) == 0 &&
        !CopyChunkHeaders(copy, at + 8 + kFrameFieldBytes, std::min(end, at + 8 + payload), false))
      return false;
    at += 8 + payload + (payload & 1);
  }
  return true;
}

// Copies into `copy` all that the feature probe and the demuxer read: the
// RIFF header and the chunk headers.
bool CopyContainer(SparseCopy& copy, std::uint64_t size) {
  return copy.fill(0, 12) && CopyChunkHeaders(copy, 12, size, true);
}

// Copies into `copy` the bytes of an animation's first frame, all that is
// decoded of it.
bool CopyFirstFrame(SparseCopy& copy, Bytes bytes, WebPDemuxer* demux) {
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux, 1, &frame)) return true;  // the decoder refuses it
  const std::uint64_t offset = std::uint64_t(frame.fragment.bytes - bytes.data());
  const std::uint64_t length = frame.fragment.size;
  WebPDemuxReleaseIterator(&frame);
  return copy.fill(offset, length);
}

struct IDecoderDeleter {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

DecodeStatus StatusOf(VP8StatusCode status) {
  return status == VP8_STATUS_OUT_OF_MEMORY         ? DecodeStatus::kOutOfMemory
         : status == VP8_STATUS_UNSUPPORTED_FEATURE ? DecodeStatus::kUnsupported
                                                    : DecodeStatus::kCorrupt;
}

// Feeds `input` to an incremental decoder set up by `config` a piece at a
// time, until the picture is complete. A file that ends before it does is
// corrupt, as a cut one is.
DecodeStatus DecodeIncrementally(const ByteSource& input, WebPDecoderConfig& config) {
  std::unique_ptr<WebPIDecoder, IDecoderDeleter> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return DecodeStatus::kOutOfMemory;
  const std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kPieceBytes]);
  if (!piece) return DecodeStatus::kOutOfMemory;
  for (std::uint64_t at = 0; at < input.size();) {
    const std::size_t length = std::size_t(std::min<std::uint64_t>(kPieceBytes, input.size() - at));
    const std::span<std::uint8_t> part(piece.get(), length);
    if (!input.read(at, part)) return DecodeStatus::kUnreadable;
    at += length;
    const VP8StatusCode status = WebPIAppend(decoder.get(), part.data(), part.size());
    if (status == VP8_STATUS_OK) return DecodeStatus::kOk;
    if (status != VP8_STATUS_SUSPENDED) return StatusOf(status);
  }
  return DecodeStatus::kCorrupt;
}

// Decodes a lossless still picture from its frame's bytes alone, read whole:
// libwebp's lossless decoder keeps every byte it is given until the picture
// is complete, so feeding it in pieces only adds copies and restarts.
DecodeStatus DecodeLosslessFrame(const ByteSource& input, Bytes bytes, WebPDemuxer* demux,
                                 WebPDecoderConfig& config) {
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux, 1, &frame)) return DecodeStatus::kCorrupt;
  const std::size_t offset = std::size_t(frame.fragment.bytes - bytes.data());
  const std::size_t length = frame.fragment.size;
  WebPDemuxReleaseIterator(&frame);
  std::vector<std::uint8_t> buffer;
  Bytes data;
  try {
    if (!input.view(offset, length, buffer, data)) return DecodeStatus::kUnreadable;
  } catch (const std::bad_alloc&) {
    return DecodeStatus::kOutOfMemory;
  }
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  return status == VP8_STATUS_OK ? DecodeStatus::kOk : StatusOf(status);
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

DecodedImage DecodeWebp(const ByteSource& input, const DecodeLimits& limits) {
  if (input.size() > limits.maxFileBytes || input.size() > std::uint64_t(SIZE_MAX / 2))
    return DecodeFailure(DecodeStatus::kTooLarge);
  // The bytes the container parsers see: the input itself in memory, or a
  // sparse copy of a file's chunk headers (of an animation, the whole file).
  SparseCopy copy(input);
  Bytes bytes = input.memory();
  if (input.isFile()) {
    if (!copy.allocate()) return DecodeFailure(DecodeStatus::kOutOfMemory);
    if (!CopyContainer(copy, input.size())) return DecodeFailure(DecodeStatus::kUnreadable);
    bytes = copy.bytes();
  }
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
  if (features.has_animation && input.isFile() && !CopyFirstFrame(copy, bytes, demux.get()))
    return DecodeFailure(DecodeStatus::kUnreadable);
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
    const DecodeStatus status = features.format == 2
                                    ? DecodeLosslessFrame(input, bytes, demux.get(), config)
                                    : DecodeIncrementally(input, config);
    WebPFreeDecBuffer(&config.output);
    if (status != DecodeStatus::kOk) return DecodeFailure(status);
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
