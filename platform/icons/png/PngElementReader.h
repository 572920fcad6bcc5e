// Reads the PNG files inside icns elements with libpng's classic API, turned
// into 8-bit RGBA (colour not premultiplied) whatever their colour type, depth
// or interlacing.
#pragma once

#include <cstdint>
#include <span>

#include "platform/memory/Handle.h"

namespace glyphmint {

// True when `bytes` start with the PNG signature.
bool HasPngSignature(std::span<const std::uint8_t> bytes) noexcept;

// True when `bytes` start with a JPEG 2000 codestream or JP2 file signature.
bool HasJpeg2000Signature(std::span<const std::uint8_t> bytes) noexcept;

struct PngReadLimits {
  // Largest width × height accepted.
  std::uint64_t maxPixels = std::uint64_t(1) << 24;
  // When not 0, the only width and height accepted.
  std::uint32_t requiredWidth = 0;
  std::uint32_t requiredHeight = 0;
};

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Handle rgba;  // width × height × 4 bytes, rows top to bottom without gaps
};

// Decodes one PNG file. False for anything that is not a complete, valid PNG
// within the limits, including a header that claims more pixels than the data
// could possibly hold. Nothing is printed.
bool DecodePngRGBA(std::span<const std::uint8_t> png, const PngReadLimits& limits,
                   DecodedPng* decoded);

}  // namespace glyphmint
