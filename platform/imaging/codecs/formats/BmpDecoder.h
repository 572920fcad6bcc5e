// The device-independent bitmap (DIB) reader behind BMP files, shared with
// ICO and CUR entries, which hold a DIB without the BMP file header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/codecs/Codec.h"

namespace glyphmint::codecs {

struct DibSource {
  // The bytes that hold the DIB; everything read lies within them. They are
  // read a band of rows at a time.
  ByteSource input;
  // Where the DIB header starts in `input`.
  std::uint64_t headerOffset = 0;
  // Where the pixels start in `input` (a BMP file says so in its header);
  // empty: right after the header, masks and palette (ICO entries).
  std::optional<std::uint64_t> pixelOffset;
  // An ICO or CUR entry: the height counts the image and its 1-bit AND mask,
  // which follows the pixels; a 32-bit image's fourth byte is alpha.
  bool iconEntry = false;
};

// The DIB as 8-bit RGBA, not premultiplied, reduced as rows arrive when
// `limits` allow it (ReducedDecode.h); null when it is malformed, cut, of a
// kind we do not read, or above `limits`, with the reason in `*why`.
std::shared_ptr<BitmapImageRep> DecodeDib(const DibSource& source, const DecodeLimits& limits,
                                          DecodeStatus* why = nullptr);

}  // namespace glyphmint::codecs
