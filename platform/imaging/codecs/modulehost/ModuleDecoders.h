// The formats decoded by modules (SVG, HEIC/AVIF, JPEG 2000): their sniffers
// and decoders, in the form the decoder table expects. The decoders open
// their module on first use; without it they give no image (kUnavailable).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/imaging/codecs/Codec.h"

namespace glyphmint::codecs {

// The decode status of a module call's result (GM_MODULE_*).
DecodeStatus StatusOfModuleResult(int result);

// In a module child, before it confines itself: the whole input in memory,
// read through kChildInput when it is a file (the descriptor is closed
// then). The parent hands a file over rather than reading it, so that the
// file is held once, by the child, and only while it decodes.
DecodeStatus ReadInputInChild(const ByteSource& input, std::vector<std::uint8_t>& buffer,
                              Bytes& bytes);

// An XML document whose root element is <svg> (after an optional BOM, XML
// declaration, comments, processing instructions and DOCTYPE).
bool SniffSvg(Bytes bytes);
// An ISO base media file whose 'ftyp' names a HEIF brand (HEIC or AVIF).
bool SniffHeif(Bytes bytes);
// A JP2 file (its signature box) or a raw J2K codestream (SOC then SIZ).
bool SniffJpeg2000(Bytes bytes);

// One vector representation (VectorImageRep) whose logical size is the
// document's size in pixels: its width and height at 96 dpi, else its viewBox.
// Empty when the document has neither, is larger than `limits.maxPixels` at
// one pixel per unit, or cannot be parsed.
DecodedImage DecodeSvg(Bytes bytes, const DecodeLimits& limits);
// The primary image as one 8-bit RGBA bitmap in sRGB.
DecodedImage DecodeHeif(Bytes bytes, const DecodeLimits& limits);
// One 8-bit RGBA bitmap in sRGB. Also used for the JPEG 2000 elements of icns
// files.
DecodedImage DecodeJpeg2000(Bytes bytes, const DecodeLimits& limits);

// The same from the loader's input, which the child reads.
DecodedImage DecodeSvgFromInput(const ByteSource& input, const DecodeLimits& limits);
DecodedImage DecodeHeifFromInput(const ByteSource& input, const DecodeLimits& limits);
DecodedImage DecodeJpeg2000FromInput(const ByteSource& input, const DecodeLimits& limits);

}  // namespace glyphmint::codecs
