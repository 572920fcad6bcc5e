#include "platform/imaging/codecs/ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/core/ByteSource.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/LastError.h"
#include "platform/imaging/codecs/Codec.h"

namespace glyphmint {
namespace {

// Opens `path` for decoding: a regular file of at most `maxBytes` bytes.
DecodeStatus OpenInput(const std::string& path, std::uint64_t maxBytes, FileDescriptor& file,
                       std::uint64_t& size) {
  // Non-blocking, so that opening a FIFO or a device returns at once; the
  // type check below then turns them away. Regular files ignore the flag.
  file.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    SetLastSystemError(errno);
    return DecodeStatus::kUnreadable;
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) {
    SetLastSystemError(errno);
    return DecodeStatus::kUnreadable;
  }
  if (!S_ISREG(info.st_mode) || info.st_size < 0) {
    if (S_ISDIR(info.st_mode))
      SetLastSystemError(EISDIR);
    else
      SetLastError(kFailureUnsupported, "not a regular file");
    return DecodeStatus::kUnreadable;
  }
  size = std::uint64_t(info.st_size);
  if (size > maxBytes || size > std::uint64_t(SIZE_MAX / 2)) {
    SetLastError(kFailureTooLarge, "the file of " + std::to_string(size) +
                                       " bytes is larger than the limit of " +
                                       std::to_string(maxBytes) + " bytes");
    return DecodeStatus::kTooLarge;
  }
  return DecodeStatus::kOk;
}

// The cause of a failed decode whose decoder recorded none: its status, named
// with the format.
void RecordDecodeFailure(DecodeStatus status, const char* format) {
  if (!GetLastError().empty()) return;
  const std::string name = format ? std::string(format) + " " : std::string();
  switch (status) {
    case DecodeStatus::kOk:
      return;
    case DecodeStatus::kUnreadable:
      SetLastError(kFailureDamaged, "the " + name + "data cannot be read");
      return;
    case DecodeStatus::kUnknownFormat:
      SetLastError(kFailureUnknownFormat, "not an image of a known format");
      return;
    case DecodeStatus::kUnsupported:
      SetLastError(kFailureUnsupported, "a variant of " + name + "not decoded here");
      return;
    case DecodeStatus::kUnavailable:
      SetLastError(kFailureModuleMissing, "the " + name + "decoder module is not installed");
      return;
    case DecodeStatus::kCorrupt:
      SetLastError(kFailureDamaged, "damaged or truncated " + name + "data");
      return;
    case DecodeStatus::kTooLarge:
      SetLastError(kFailureTooLarge, "the " + name + "picture is beyond the decoder's limits");
      return;
    case DecodeStatus::kOutOfMemory:
      SetLastSystemError(ENOMEM);
      return;
  }
}

// Hands `input` to the decoder whose sniffer claims `head`, its first bytes.
// The cause of a failure is recorded.
DecodedImage Decode(const ByteSource& input, codecs::Bytes head, const DecodeLimits& limits) {
  const codecs::Codec* codec = codecs::FindCodec(head);
  if (!codec) {
    if (input.size() == 0)
      SetLastError(kFailureTruncated, "empty");
    else
      RecordDecodeFailure(DecodeStatus::kUnknownFormat, nullptr);
    return DecodeFailure(DecodeStatus::kUnknownFormat);
  }
  DecodedImage image;
  try {
    image = codec->decode(input, limits);
  } catch (const std::bad_alloc&) {
    SetLastSystemError(ENOMEM);
    throw;
  } catch (...) {
    RecordDecodeFailure(DecodeStatus::kCorrupt, codec->name);
    throw;
  }
  // No image always comes with a reason.
  if (image.reps.empty() && image.status == DecodeStatus::kOk)
    image.status = DecodeStatus::kCorrupt;
  if (image.reps.empty())
    RecordDecodeFailure(image.status, codec->name);
  else
    ClearLastError();  // what a decoder tried and recovered from is no cause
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
  // Only this decode's cause counts.
  ClearLastError();
  try {
    if (bytes.size() > limits.maxFileBytes) {
      SetLastError(kFailureTooLarge, "the data of " + std::to_string(bytes.size()) +
                                         " bytes is larger than the limit of " +
                                         std::to_string(limits.maxFileBytes) + " bytes");
      return DecodeFailure(DecodeStatus::kTooLarge);
    }
    return Decode(ByteSource::inMemory(bytes), bytes, limits);
  } catch (const std::bad_alloc&) {
    SetLastSystemErrorIfEmpty(ENOMEM);
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  } catch (...) {
    // Anything else a decoder let slip means no image too.
    return DecodeFailure(DecodeStatus::kCorrupt);
  }
}

// The file is not read whole: decoders that can read it in pieces as they go
// (ByteSource), so that memory follows the picture rather than the file.
DecodedImage LoadImageFromFile(const std::string& path, const DecodeLimits& limits) {
  ClearLastError();
  try {
    FileDescriptor file;
    std::uint64_t size = 0;
    if (const DecodeStatus status = OpenInput(path, limits.maxFileBytes, file, size);
        status != DecodeStatus::kOk)
      return DecodeFailure(status);
    const ByteSource input = ByteSource::inFile(file.get(), size);
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, codecs::kSniffBytes)));
    if (!input.read(0, head)) {
      SetLastSystemError(errno ? errno : EIO);
      return DecodeFailure(DecodeStatus::kUnreadable);
    }
    try {
      return Decode(input, head, limits);
    } catch (const std::bad_alloc&) {
      return DecodeFailure(DecodeStatus::kOutOfMemory);
    } catch (...) {
      return DecodeFailure(DecodeStatus::kCorrupt);
    }
  } catch (const std::bad_alloc&) {
    SetLastSystemErrorIfEmpty(ENOMEM);
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  } catch (...) {
    SetLastSystemErrorIfEmpty(EIO);
    return DecodeFailure(DecodeStatus::kUnreadable);
  }
}

}  // namespace glyphmint
