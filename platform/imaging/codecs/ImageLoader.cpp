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

// The whole content of a regular file of at most `maxBytes` bytes; false when
// it cannot be opened or read, is not a regular file or is too large. Reading
// (rather than mapping) keeps a file that shrinks under us from faulting.
bool ReadWholeFile(const std::string& path, std::uint64_t maxBytes,
                   std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  // Non-blocking, so that opening a FIFO or a device returns at once; the
  // type check below then turns them away. Regular files ignore the flag.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return false;
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return false;
  const std::uint64_t expected = std::uint64_t(info.st_size);
  if (expected > maxBytes || expected > std::uint64_t(SIZE_MAX / 2)) return false;

  // One byte more than expected, to notice a file that grew since fstat.
  const std::size_t capacity = std::size_t(expected) + 1;
  data.reset(new (std::nothrow) std::uint8_t[capacity]);
  if (!data) return false;
  size = 0;
  while (size < capacity) {
    const ssize_t n = read(file.get(), data.get() + size, capacity - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    size += std::size_t(n);
  }
  return size <= expected;
}

}  // namespace

DecodedImage LoadImageFromData(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  try {
    if (bytes.size() > limits.maxFileBytes) return {};
    const codecs::Codec* codec = codecs::FindCodec(bytes);
    if (!codec) return {};
    return codec->decode(bytes, limits);
  } catch (...) {
    // Allocation failures (and anything else a decoder let slip) mean no image.
    return {};
  }
}

DecodedImage LoadImageFromFile(const std::string& path, const DecodeLimits& limits) {
  try {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (!ReadWholeFile(path, limits.maxFileBytes, data, size)) return {};
    return LoadImageFromData({data.get(), size}, limits);
  } catch (...) {
    return {};
  }
}

}  // namespace glyphmint
