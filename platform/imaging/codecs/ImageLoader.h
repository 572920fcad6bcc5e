// The image loader: reads encoded bytes, tells their format by content (never
// by file name) and hands them to the decoder of that format.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

// How large a decode may be. Images above `maxPixels` are refused before any
// pixel memory is taken.
struct DecodeLimits {
  std::uint64_t maxPixels = std::uint64_t(1) << 28;
  // Largest input file read, in bytes.
  std::uint64_t maxFileBytes = std::uint64_t(1) << 30;
  // The largest side, in pixels, at which the caller will draw the picture.
  // When non-zero, a larger picture may be decoded reduced (JPEG's DCT
  // scaling, JPEG 2000's resolution levels, boxes averaged as rows arrive) as
  // long as its larger side keeps at least twice this many pixels; the
  // reduced bitmap records the full size as its native size. 0 decodes at
  // full size.
  std::uint32_t neededSide = 0;
};

// Decodes the file at `path`; an empty result, with the reason in its status,
// when it cannot be read, is not an image of a known format, is corrupt or
// exceeds the limits. Never throws.
DecodedImage LoadImageFromFile(const std::string& path, const DecodeLimits& limits = {});
DecodedImage LoadImageFromData(std::span<const std::uint8_t> bytes,
                               const DecodeLimits& limits = {});

}  // namespace glyphmint
