// HEIC/AVIF and JPEG 2000: the module decodes in a confined child process
// (ModuleSandbox.h) into a bitmap that side makes after checking the size
// against the limits; a picture larger than needed is decoded at a lower
// resolution level where the module can (JPEG 2000) and reduced further in
// boxes there, and the pixels and the embedded colour profile come back
// over the socket. The profile is then applied here.
#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/core/LastError.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/colour/ColourManagement.h"
#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"
#include "platform/imaging/codecs/modulehost/ModuleLoader.h"
#include "platform/imaging/codecs/modulehost/ModuleSandbox.h"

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
  // The picture's own size when the module decoded it reduced (or its rows
  // are reduced here as they come); else 0.
  std::uint32_t fullWidth = 0, fullHeight = 0;
  std::unique_ptr<RowReducer> reducer;  // rows reduced as they come
  std::uint32_t rowsLeft = 0;
};

void SinkPictureSize(void* context, std::uint32_t width, std::uint32_t height) {
  auto* sink = static_cast<RasterSink*>(context);
  if (sink->bitmap) return;  // too late: the pixels were asked for
  sink->fullWidth = width, sink->fullHeight = height;
}

std::uint8_t* SinkPixels(void* context, std::uint32_t width, std::uint32_t height,
                         std::size_t* bytesPerRow) {
  auto* sink = static_cast<RasterSink*>(context);
  if (sink->bitmap || sink->reducer || !bytesPerRow) return nullptr;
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

// Rows handed one by one: reduced as they come when the picture is larger
// than needed, else copied into the bitmap.
int SinkBeginRows(void* context, std::uint32_t width, std::uint32_t height) {
  auto* sink = static_cast<RasterSink*>(context);
  if (sink->bitmap || sink->reducer) return 0;
  const int factor = ReductionFactor(width, height, *sink->limits);
  if (factor == 1) {
    std::size_t bytesPerRow = 0;
    return SinkPixels(context, width, height, &bytesPerRow) != nullptr;
  }
  if (const DecodeStatus size = SizeStatus(width, height, *sink->limits);
      size != DecodeStatus::kOk) {
    sink->refusal = size;
    return 0;
  }
  sink->reducer = std::make_unique<RowReducer>();
  if (!sink->reducer->start(int(width), int(height), factor)) {
    sink->reducer.reset();
    sink->refusal = DecodeStatus::kOutOfMemory;
    return 0;
  }
  sink->fullWidth = width, sink->fullHeight = height;
  sink->rowsLeft = height;
  return 1;
}

void SinkRow(void* context, std::uint32_t y, const std::uint8_t* rgba) {
  auto* sink = static_cast<RasterSink*>(context);
  if (sink->reducer) {
    if (y < std::uint32_t(sink->fullHeight) && sink->rowsLeft > 0) {
      sink->reducer->commitRow(int(y), rgba);
      --sink->rowsLeft;
    }
  } else if (sink->bitmap && y < std::uint32_t(sink->bitmap->pixelsHigh())) {
    std::memcpy(
        sink->bitmap->bitmapData() + std::size_t(y) * std::size_t(sink->bitmap->bytesPerRow()),
        rgba, std::size_t(sink->bitmap->pixelsWide()) * 4);
  }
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

// The child's answer. After an answer of kOk come width × height RGBA
// pixels, then `profileBytes` of ICC profile, each as a block (SendBlock).
struct RasterReply {
  std::int32_t status;                  // a DecodeStatus
  std::uint32_t width, height;          // as decoded (reduced or not)
  std::uint32_t fullWidth, fullHeight;  // the picture's
  std::uint32_t profileBytes;
  char reason[kReasonBytes];  // why not, when the child knows
};

// Sends a failed answer with the child's recorded cause.
int Refuse(int socket, RasterReply& reply, DecodeStatus status) {
  reply.status = std::int32_t(status);
  CopyReason(reply.reason, GetLastError().text);
  SendMessage(socket, &reply, sizeof reply);
  return 1;
}

// The child's side: open, confine, decode, reduce, hand back.
int DecodeInChild(int socket, DecoderModule which, const ByteSource& input,
                  const DecodeLimits& limits) {
  RasterReply reply{};
  ClearLastError();
  std::vector<std::uint8_t> buffer;
  Bytes bytes;
  if (const DecodeStatus read = ReadInputInChild(input, buffer, bytes); read != DecodeStatus::kOk) {
    SetLastError(read == DecodeStatus::kOutOfMemory ? ENOMEM : kFailureDamaged,
                 "the decoder could not read the file");
    return Refuse(socket, reply, read);
  }
  const gm_module_v1* module = OpenDecoderModule(which);
  if (!module || !module->decode) return Refuse(socket, reply, DecodeStatus::kUnavailable);
  if (!ConfineThisProcess()) {
    SetLastError(kFailureRefused, "the decoder's limits could not be applied");
    return Refuse(socket, reply, DecodeStatus::kOutOfMemory);
  }
  RasterSink sink;
  sink.limits = &limits;
  const gm_module_sink callbacks = {&sink,           SinkPixels,    SinkIccProfile,
                                    SinkPictureSize, SinkBeginRows, SinkRow};
  gm_module_limits moduleLimits{};
  moduleLimits.max_pixels = std::min(limits.maxPixels, kMaxBitmapPixels);
  // Reduced in the module as far as the box reduction below would go.
  if (limits.neededSide != 0) moduleLimits.min_reduced_side = 2 * limits.neededSide;
  const int result = module->decode(bytes.data(), bytes.size(), &moduleLimits, &callbacks);
  // Rows reduced as they came: every one must have come.
  std::shared_ptr<BitmapImageRep> bitmap =
      sink.reducer && sink.rowsLeft == 0 ? sink.reducer->finish() : std::move(sink.bitmap);
  DecodeStatus status = StatusOfModuleResult(result);
  if (result == GM_MODULE_NO_MEMORY && sink.refusal != DecodeStatus::kOk) status = sink.refusal;
  if (result == GM_MODULE_NO_MEMORY && sink.refusal == DecodeStatus::kOk)
    SetLastError(ENOMEM, "out of memory within the decoder's limit of " +
                             std::to_string(kSandboxMemoryBytes >> 20) + " MiB");
  if (status == DecodeStatus::kOk && !bitmap) status = DecodeStatus::kCorrupt;
  // Decoded reduced: the picture's own size, which the bitmap may not exceed.
  if (status == DecodeStatus::kOk && sink.fullWidth != 0 &&
      (sink.fullWidth < std::uint32_t(bitmap->pixelsWide()) ||
       sink.fullHeight < std::uint32_t(bitmap->pixelsHigh()) ||
       !FitsLimits(sink.fullWidth, sink.fullHeight, limits)))
    status = DecodeStatus::kCorrupt;
  if (status != DecodeStatus::kOk) return Refuse(socket, reply, status);
  reply.fullWidth = sink.fullWidth ? sink.fullWidth : std::uint32_t(bitmap->pixelsWide());
  reply.fullHeight = sink.fullWidth ? sink.fullHeight : std::uint32_t(bitmap->pixelsHigh());
  // What is left to reduce, in boxes, after the module's own reduction.
  const int factor = ReductionFactor(std::uint64_t(bitmap->pixelsWide()),
                                     std::uint64_t(bitmap->pixelsHigh()), limits);
  if (factor > 1) {
    RowReducer reducer;
    if (!reducer.start(bitmap->pixelsWide(), bitmap->pixelsHigh(), factor))
      return Refuse(socket, reply, DecodeStatus::kOutOfMemory);
    for (int y = 0; y < bitmap->pixelsHigh(); ++y)
      reducer.commitRow(y,
                        bitmap->bitmapData() + std::size_t(y) * std::size_t(bitmap->bytesPerRow()));
    bitmap = reducer.finish();
    if (!bitmap) return Refuse(socket, reply, DecodeStatus::kOutOfMemory);
  }
  reply.status = std::int32_t(DecodeStatus::kOk);
  reply.width = std::uint32_t(bitmap->pixelsWide());
  reply.height = std::uint32_t(bitmap->pixelsHigh());
  reply.profileBytes = std::uint32_t(sink.iccProfile.size());
  // The output bitmap has no gaps between rows: one block of pixels.
  const std::size_t pixelBytes = std::size_t(reply.width) * reply.height * 4;
  const bool sent = SendMessage(socket, &reply, sizeof reply) &&
                    SendBlock(socket, bitmap->bitmapData(), pixelBytes) &&
                    SendBlock(socket, sink.iccProfile.data(), reply.profileBytes);
  return sent ? 0 : 1;
}

// The figures of a refusal the child could not put in words.
DecodedImage ChildRefusal(DecodeStatus status, const RasterReply& reply) {
  const std::string reason(reply.reason, strnlen(reply.reason, kReasonBytes));
  if (!reason.empty()) {
    int code = kFailureDamaged;
    if (status == DecodeStatus::kTooLarge) code = kFailureTooLarge;
    if (status == DecodeStatus::kUnsupported) code = kFailureUnsupported;
    if (status == DecodeStatus::kUnavailable) code = kFailureModuleMissing;
    if (status == DecodeStatus::kOutOfMemory) code = ENOMEM;
    SetLastError(code, reason);
  }
  return DecodeFailure(status);
}

DecodedImage DecodeWithModule(DecoderModule which, const char* name, const ByteSource& input,
                              const DecodeLimits& limits) {
  if (input.size() > limits.maxFileBytes) return DecodeFailure(DecodeStatus::kTooLarge);
  if (input.size() == 0) return DecodeFailure(DecodeStatus::kCorrupt);
  SandboxChild child;
  if (!child.start([&](int socket) { return DecodeInChild(socket, which, input, limits); },
                   input.descriptor()))
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  RasterReply reply{};
  // No answer: the child ran out of its memory or time, or died.
  if (!ReceiveMessage(child.socket(), &reply, sizeof reply, nullptr, kSandboxReplyMilliseconds)) {
    child.stopAfterNoAnswer(name);
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  }
  if (reply.status != std::int32_t(DecodeStatus::kOk)) {
    child.stop();
    const bool known = reply.status > 0 && reply.status <= std::int32_t(DecodeStatus::kOutOfMemory);
    return ChildRefusal(known ? DecodeStatus(reply.status) : DecodeStatus::kCorrupt, reply);
  }
  // The child is not trusted: its answer is checked like a file's header.
  if (!FitsLimits(reply.fullWidth, reply.fullHeight, limits) || reply.width == 0 ||
      reply.height == 0 || reply.width > reply.fullWidth || reply.height > reply.fullHeight ||
      reply.profileBytes > kMaxIccProfileBytes) {
    child.stop();
    SetLastError(kFailureDamaged, std::string("the ") + name + " decoder answered out of bounds");
    return DecodeFailure(DecodeStatus::kCorrupt);
  }
  auto bitmap = MakeOutputBitmap(int(reply.width), int(reply.height));
  std::vector<std::uint8_t> profile;
  try {
    profile.resize(reply.profileBytes);
  } catch (const std::bad_alloc&) {
    bitmap.reset();
  }
  if (!bitmap) {
    child.stop();
    SetLastSystemError(ENOMEM);
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  }
  // Every byte must come: a child that stops halfway gives no picture.
  const std::size_t pixelBytes = std::size_t(reply.width) * reply.height * 4;
  if (!ReceiveBlock(child.socket(), bitmap->bitmapData(), pixelBytes, kSandboxReplyMilliseconds) ||
      !ReceiveBlock(child.socket(), profile.data(), profile.size(), kSandboxReplyMilliseconds)) {
    child.stopAfterNoAnswer(name);
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  }
  child.stop();
  if (!profile.empty()) ApplyProfile(*bitmap, profile);
  if (reply.width != reply.fullWidth || reply.height != reply.fullHeight)
    RecordFullSize(*bitmap, int(reply.fullWidth), int(reply.fullHeight));
  DecodedImage image = SingleBitmapImage(std::move(bitmap));
  if (image) image.size = image.reps.front()->size();
  return image;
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

DecodeStatus ReadInputInChild(const ByteSource& input, std::vector<std::uint8_t>& buffer,
                              Bytes& bytes) {
  if (!input.isFile()) {
    bytes = input.memory();
    return DecodeStatus::kOk;
  }
  const ByteSource file = input.onDescriptor(kChildInput);
  DecodeStatus status = DecodeStatus::kOk;
  try {
    buffer.resize(std::size_t(file.size()));
    if (!file.read(0, buffer)) status = DecodeStatus::kUnreadable;
  } catch (const std::bad_alloc&) {
    status = DecodeStatus::kOutOfMemory;
  }
  close(kChildInput);
  bytes = buffer;
  return status;
}

DecodedImage DecodeHeif(Bytes bytes, const DecodeLimits& limits) {
  return DecodeWithModule(DecoderModule::kHeif, "HEIF", ByteSource::inMemory(bytes), limits);
}

DecodedImage DecodeJpeg2000(Bytes bytes, const DecodeLimits& limits) {
  return DecodeWithModule(DecoderModule::kJpeg2000, "JPEG 2000", ByteSource::inMemory(bytes),
                          limits);
}

DecodedImage DecodeHeifFromInput(const ByteSource& input, const DecodeLimits& limits) {
  return DecodeWithModule(DecoderModule::kHeif, "HEIF", input, limits);
}

DecodedImage DecodeJpeg2000FromInput(const ByteSource& input, const DecodeLimits& limits) {
  return DecodeWithModule(DecoderModule::kJpeg2000, "JPEG 2000", input, limits);
}

}  // namespace glyphmint::codecs
