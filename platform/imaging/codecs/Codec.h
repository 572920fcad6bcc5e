// The decoder registry: one entry per input format, each a sniffer that looks
// at the first bytes only and a decoder. The loader tries the sniffers in
// table order and hands the bytes to the first decoder that claims them.
//
// Internal to the loader and its decoders; not part of the imaging API.
#pragma once

#include <cstdint>
#include <span>

#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::codecs {

using Bytes = std::span<const std::uint8_t>;

struct Codec {
  const char* name;
  // True when `bytes` start like a file of this format. Cheap; reads only as
  // much as it checks and never more than `bytes` holds.
  bool (*sniff)(Bytes bytes);
  // The decoded image, or an empty one whose status says why. Silent, never
  // throws.
  DecodedImage (*decode)(Bytes bytes, const DecodeLimits& limits);
};

// Every registered decoder, in the order their sniffers are tried.
std::span<const Codec> Codecs();

// The codec whose sniffer claims `bytes` first, or null.
const Codec* FindCodec(Bytes bytes);

// Decoders that other decoders reuse (ICO entries hold PNG images).
DecodedImage DecodePng(Bytes bytes, const DecodeLimits& limits);

}  // namespace glyphmint::codecs
