#include "platform/imaging/codecs/ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "platform/core/ByteSource.h"
#include "platform/core/FileDescriptor.h"
#include "platform/imaging/codecs/Codec.h"

namespace glyphmint {
namespace {

// Opens `path` for decoding: a regular file of at most `maxBytes` bytes.
DecodeStatus OpenInput(const std::string& path, std::uint64_t maxBytes, FileDescriptor& file,
                       std::uint64_t& size) {
  // Non-blocking, so that opening a FIFO or a device returns at once; the
  // type check below then turns them away. Regular files ignore the flag.
  file.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return DecodeStatus::kUnreadable;
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    return DecodeStatus::kUnreadable;
  size = std::uint64_t(info.st_size);
  if (size > maxBytes || size > std::uint64_t(SIZE_MAX / 2)) return DecodeStatus::kTooLarge;
  return DecodeStatus::kOk;
}

// Hands `input` to the decoder whose sniffer claims `head`, its first bytes.
DecodedImage Decode(const ByteSource& input, codecs::Bytes head, const DecodeLimits& limits) {
  const codecs::Codec* codec = codecs::FindCodec(head);
  if (!codec) return DecodeFailure(DecodeStatus::kUnknownFormat);
  DecodedImage image = codec->decode(input, limits);
  // No image always comes with a reason.
  if (image.reps.empty() && image.status == DecodeStatus::kOk)
    image.status = DecodeStatus::kCorrupt;
  return image;
}

}  // namespace

const char* ToString(DecodeStatus status) noexcept {
  switch (status) {
    case DecodeStatus::kOk:
      return "decoded";
    case DecodeStatus::kUnreadable:
      return "file cannot be read";
    case DecodeStatus::kUnknownFormat:
      return "not an image of a known format";
    case DecodeStatus::kUnsupported:
      return "variant of the format not decoded here";
    case DecodeStatus::kUnavailable:
      return "decoder module unavailable";
    case DecodeStatus::kCorrupt:
      return "corrupt or truncated image";
    case DecodeStatus::kTooLarge:
      return "image beyond the limits";
    case DecodeStatus::kOutOfMemory:
      return "out of memory";
  }
  return "unknown decode status";
}

DecodedImage LoadImageFromData(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  try {
    if (bytes.size() > limits.maxFileBytes) return DecodeFailure(DecodeStatus::kTooLarge);
    return Decode(ByteSource::inMemory(bytes), bytes, limits);
  } catch (const std::bad_alloc&) {
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  } catch (...) {
    // Anything else a decoder let slip means no image too.
    return DecodeFailure(DecodeStatus::kCorrupt);
  }
}

// The file is not read whole: decoders that can read it in pieces as they go
// (ByteSource), so that memory follows the picture rather than the file.
DecodedImage LoadImageFromFile(const std::string& path, const DecodeLimits& limits) {
  try {
    FileDescriptor file;
    std::uint64_t size = 0;
    if (const DecodeStatus status = OpenInput(path, limits.maxFileBytes, file, size);
        status != DecodeStatus::kOk)
      return DecodeFailure(status);
    const ByteSource input = ByteSource::inFile(file.get(), size);
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, codecs::kSniffBytes)));
    if (!input.read(0, head)) return DecodeFailure(DecodeStatus::kUnreadable);
    try {
      return Decode(input, head, limits);
    } catch (const std::bad_alloc&) {
      return DecodeFailure(DecodeStatus::kOutOfMemory);
    } catch (...) {
      return DecodeFailure(DecodeStatus::kCorrupt);
    }
  } catch (const std::bad_alloc&) {
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  } catch (...) {
    return DecodeFailure(DecodeStatus::kUnreadable);
  }
}

}  // namespace glyphmint
