// The image loader: reads encoded bytes, tells their format by content (never
// by file name) and hands them to the decoder of that format.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/PublicTypes.h"
#include "platform/bitmap/Geometry.h"
#include "platform/bitmap/ImageRep.h"

namespace glyphmint {

// Why a decode gave no image; kOk when it gave one.
enum class DecodeStatus : std::uint8_t {
  kOk,
  kUnreadable,     // the file cannot be opened or read, or is not a regular file
  kUnknownFormat,  // no decoder claims the bytes
  kUnsupported,    // a variant of the format that is not decoded here
  kUnavailable,    // the format's decoder module cannot be opened
  kCorrupt,        // malformed or truncated
  kTooLarge,       // beyond the limits (pixels or file bytes)
  kOutOfMemory,
};

// A short phrase for `status`, for diagnostics and test failures.
const char* ToString(DecodeStatus status) noexcept;

// What a decoder gives: the image's logical size and its representations
// (bitmaps in 8-bit RGBA, sRGB; or one vector representation). Empty `reps`
// means no image, and `status` then says why.
struct DecodedImage {
  Size size;
  std::vector<std::shared_ptr<ImageRep>> reps;
  DecodeStatus status = DecodeStatus::kOk;
  explicit operator bool() const { return !reps.empty(); }
};

// No image, for `why`.
inline DecodedImage DecodeFailure(DecodeStatus why) {
  DecodedImage image;
  image.status = why;
  return image;
}

// Decodes the file at `path`; an empty result, with the reason in its status,
// when it cannot be read, is not an image of a known format, is corrupt or
// exceeds the limits. Never throws.
DecodedImage LoadImageFromFile(const std::string& path, const DecodeLimits& limits = {});
DecodedImage LoadImageFromData(std::span<const std::uint8_t> bytes,
                               const DecodeLimits& limits = {});

}  // namespace glyphmint
