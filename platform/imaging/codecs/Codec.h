// The decoder registry: one entry per input format, each a sniffer that looks
// at the first bytes only and a decoder. The loader tries the sniffers in
// table order and hands the input to the first decoder that claims it.
// Decoders take their input as it comes, from memory or from the file, and
// read it in bounded pieces (or hand it to a module child that does).
//
// Internal to the loader and its decoders; not part of the imaging API.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/ByteSource.h"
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
  DecodedImage (*decode)(const ByteSource& input, const DecodeLimits& limits);
};

// How many of the first bytes the sniffers look at, at most.
inline constexpr std::size_t kSniffBytes = 64 * 1024;

// The whole of `input` in memory: itself when it lies there already, else
// read into `buffer`. kTooLarge above `limits.maxFileBytes`, kUnreadable
// when the file cannot be read or was cut meanwhile.
DecodeStatus WholeInput(const ByteSource& input, const DecodeLimits& limits,
                        std::vector<std::uint8_t>& buffer, Bytes& bytes);

// The codec whose sniffer claims `bytes` first, or null.
const Codec* FindCodec(Bytes bytes);

// Decoders that other decoders reuse (ICO entries hold PNG images).
DecodedImage DecodePng(const ByteSource& input, const DecodeLimits& limits);

}  // namespace glyphmint::codecs
