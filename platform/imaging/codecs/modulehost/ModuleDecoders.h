// The formats decoded by modules (SVG, HEIC/AVIF, JPEG 2000): their sniffers
// and decoders, in the form the decoder table expects. The decoders open
// their module on first use; without it they give no image (kUnavailable).
#pragma once

#include <cstdint>
#include <span>

#include "platform/imaging/codecs/Codec.h"

namespace glyphmint::codecs {

// The decode status of a module call's result (GM_MODULE_*).
DecodeStatus StatusOfModuleResult(int result);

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

}  // namespace glyphmint::codecs
