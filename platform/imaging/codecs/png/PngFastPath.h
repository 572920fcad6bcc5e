// The PNG fast path: the files met most often (8-bit RGBA, RGB, grey or grey
// + alpha, not interlaced, colour already sRGB) decoded without libpng, with
// vector unfiltering: inflated whole by libdeflate when small, a band of rows
// at a time beside the unfiltering when large. Everything else,
// and anything it is not sure about, is left to libpng, so that both paths
// give the same pixels and refuse the same files.
//
// Internal to the PNG decoders.
#pragma once

#include "platform/imaging/codecs/Codec.h"

namespace glyphmint::codecs {

// Decodes `bytes` when they are a PNG the fast path takes, setting `*handled`.
//   *handled true, an image: the decoded image, pixel for pixel what libpng
//     gives.
//   *handled true, no image: refused, where libpng refuses too: over the
//     pixel limit, cut short (IEND missing), a critical chunk's CRC wrong, a
//     filter byte above 4.
//   *handled false: not taken (another layout, colour chunks, chunks out of
//     place or damaged, a zlib stream that does not decode to exactly the
//     image or does not end at the last IDAT byte, no memory); the caller
//     hands the bytes to libpng.
// Pixel memory is taken only after the size has passed `limits`.
//
// How the filtered image is inflated:
//   kAsSuited: a band of rows at a time when it is large, so that memory
//     grows with the picture's width only, with inflating and unfiltering
//     side by side on two threads where the process has two cores or more;
//     at once when it is small, or on a single core when it is no more than
//     128 MiB and of data that compresses less than 16 to 1;
//   kWhole: at once (libdeflate), whatever its size;
//   kStreamed: a band of rows at a time, on two threads where two cores can
//     be had;
//   kStreamedOnOneThread: a band at a time, inflating and unfiltering in
//     turn, as when no thread can be started.
enum class IdatInflation { kAsSuited, kWhole, kStreamed, kStreamedOnOneThread };
DecodedImage DecodePngFast(Bytes bytes, const DecodeLimits& limits, bool* handled,
                           IdatInflation inflation = IdatInflation::kAsSuited);

// The libpng path alone (PngDecoder.cpp), for comparisons; a file source is
// read as libpng asks for the bytes.
DecodedImage DecodePngWithLibpng(Bytes bytes, const DecodeLimits& limits);
DecodedImage DecodePngWithLibpng(const ByteSource& input, const DecodeLimits& limits);

}  // namespace glyphmint::codecs
