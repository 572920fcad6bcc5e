#include "platform/imaging/codecs/ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/core/FileDescriptor.h"
#include "platform/imaging/codecs/Codec.h"

namespace glyphmint {
namespace {

// The whole content of a regular file of at most `maxBytes` bytes. Reading
// (rather than mapping) keeps a file that shrinks under us from faulting.
DecodeStatus ReadWholeFile(const std::string& path, std::uint64_t maxBytes,
                           std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  // Non-blocking, so that opening a FIFO or a device returns at once; the
  // type check below then turns them away. Regular files ignore the flag.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return DecodeStatus::kUnreadable;
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    return DecodeStatus::kUnreadable;
  const std::uint64_t expected = std::uint64_t(info.st_size);
  if (expected > maxBytes || expected > std::uint64_t(SIZE_MAX / 2)) return DecodeStatus::kTooLarge;

  // One byte more than expected, to notice a file that grew since fstat.
  const std::size_t capacity = std::size_t(expected) + 1;
  data.reset(new (std::nothrow) std::uint8_t[capacity]);
  if (!data) return DecodeStatus::kOutOfMemory;
  size = 0;
  while (size < capacity) {
    const ssize_t n = read(file.get(), data.get() + size, capacity - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DecodeStatus::kUnreadable;
    }
    if (n == 0) break;
    size += std::size_t(n);
  }
  return size <= expected ? DecodeStatus::kOk : DecodeStatus::kUnreadable;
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
    const codecs::Codec* codec = codecs::FindCodec(bytes);
    if (!codec) return DecodeFailure(DecodeStatus::kUnknownFormat);
    DecodedImage image = codec->decode(bytes, limits);
    // No image always comes with a reason.
    if (image.reps.empty() && image.status == DecodeStatus::kOk)
      image.status = DecodeStatus::kCorrupt;
    return image;
  } catch (const std::bad_alloc&) {
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  } catch (...) {
    // Anything else a decoder let slip means no image too.
    return DecodeFailure(DecodeStatus::kCorrupt);
  }
}

DecodedImage LoadImageFromFile(const std::string& path, const DecodeLimits& limits) {
  try {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (const DecodeStatus status = ReadWholeFile(path, limits.maxFileBytes, data, size);
        status != DecodeStatus::kOk)
      return DecodeFailure(status);
    return LoadImageFromData({data.get(), size}, limits);
  } catch (const std::bad_alloc&) {
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  } catch (...) {
    return DecodeFailure(DecodeStatus::kUnreadable);
  }
}

}  // namespace glyphmint
