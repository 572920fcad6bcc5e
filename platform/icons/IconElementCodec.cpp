#include "platform/icons/IconElementCodec.h"

#include <cstring>

#include "platform/core/BytesAndSizes.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/RunLengthPacking.h"
#include "platform/icons/png/PngElementReader.h"
#include "platform/icons/png/PngElementWriter.h"

namespace glyphmint {

namespace {

constexpr std::size_t kZeroPrefixSize = 4;
constexpr OSType kARGBPrefix = fourCC("ARGB");

// Packed red, green and blue channels, after four zero bytes for it32.
//
// Other readers decide from the length alone whether such data is packed:
// Pillow reads data (after it32's prefix) of exactly 3 × pixels bytes as
// unpacked RGB, libicns reads an element whose data (prefix included) has
// 4 × pixels bytes or more as unpacked ARGB, and libicns also skips four
// leading zero bytes in any of these elements. The packed form written here
// keeps clear of all three.
OSErr EncodePackedRGB(std::span<const std::uint8_t> argb, std::size_t pixels, bool zeroPrefix,
                      Handle* stored) {
  const std::size_t prefix = zeroPrefix ? kZeroPrefixSize : 0;
  const std::size_t capacity = prefix + 3 * PackedChannelBound(pixels) + 2;
  Handle out = NewHandle(capacity);
  if (!out) return memFullErr;
  std::uint8_t* packed = out.data() + prefix;  // the prefix bytes are already zero
  std::size_t length = 0;
  if (!PackPixelChannels(argb.data(), pixels, 1, 3, packed, &length)) return memFullErr;
  if (length == 3 * pixels &&
      !LengthenPackedData(packed, &length, capacity - prefix, /*avoidZeroLead=*/!zeroPrefix)) {
    return paramErr;
  }
  // Neither can happen for well-formed packing of 16 or more pixels; refuse
  // rather than write data that another reader would take for something else.
  if (prefix + length >= 4 * pixels || length == 3 * pixels) return paramErr;
  if (!zeroPrefix && length >= 4 && LoadBE32(packed) == 0) return paramErr;
  if (!out.resize(prefix + length)) return memFullErr;
  *stored = std::move(out);
  return noErr;
}

// 'ARGB', then the alpha, red, green and blue channels packed.
OSErr EncodePackedARGB(std::span<const std::uint8_t> argb, std::size_t pixels, Handle* stored) {
  Handle out = NewHandle(4 + 4 * PackedChannelBound(pixels));
  if (!out) return memFullErr;
  StoreBE32(out.data(), kARGBPrefix);
  std::size_t length = 0;
  if (!PackPixelChannels(argb.data(), pixels, 0, 4, out.data() + 4, &length)) return memFullErr;
  if (!out.resize(4 + length)) return memFullErr;
  *stored = std::move(out);
  return noErr;
}

OSErr DecodePackedChannels(std::span<const std::uint8_t> stored, std::size_t start,
                           std::size_t pixels, int firstChannel, int channelCount, Handle* raw) {
  Handle out = NewHandle(pixels * 4);  // alpha stays 0 where it is not stored
  if (!out) return memFullErr;
  std::size_t offset = start;
  for (int c = firstChannel; c < firstChannel + channelCount; ++c) {
    if (!UnpackChannel(stored, &offset, out.data() + c, 4, pixels)) return noIconDataAvailableErr;
  }
  *raw = std::move(out);
  return noErr;
}

OSErr DecodePackedRGB(std::span<const std::uint8_t> stored, std::size_t pixels, bool zeroPrefix,
                      Handle* raw) {
  // Data of exactly 4 bytes a pixel cannot be packed channels (they never
  // grow that much): it is the raw form itself, as some writers leave it.
  if (stored.size() == pixels * 4) {
    Handle out = NewHandleWithBytes(stored);
    if (!out) return memFullErr;
    *raw = std::move(out);
    return noErr;
  }
  std::size_t start = 0;
  if (zeroPrefix) {
    if (stored.size() < kZeroPrefixSize || LoadBE32(stored.data()) != 0) {
      return noIconDataAvailableErr;
    }
    start = kZeroPrefixSize;
  }
  return DecodePackedChannels(stored, start, pixels, 1, 3, raw);
}

OSErr DecodePng(std::span<const std::uint8_t> stored, int side, Handle* raw) {
  PngReadLimits limits;
  limits.requiredWidth = limits.requiredHeight = std::uint32_t(side);
  limits.maxPixels = std::uint64_t(side) * std::uint64_t(side);
  DecodedPng png;
  if (!DecodePngRGBA(stored, limits, &png)) return noIconDataAvailableErr;
  // RGBA to ARGB in place.
  std::uint8_t* p = png.rgba.data();
  const std::size_t pixels = std::size_t(png.width) * png.height;
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    const std::uint8_t alpha = p[3];
    p[3] = p[2];
    p[2] = p[1];
    p[1] = p[0];
    p[0] = alpha;
  }
  *raw = std::move(png.rgba);
  return noErr;
}

OSErr CopyInto(std::span<const std::uint8_t> bytes, Handle* copy) {
  Handle out = NewHandleWithBytes(bytes);
  if (!out) return memFullErr;
  *copy = std::move(out);
  return noErr;
}

}  // namespace

OSErr EncodeIconElement(OSType type, std::span<const std::uint8_t> raw, Handle* stored) {
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  if (!info) return CopyInto(raw, stored);
  if (raw.size() != RawElementSize(*info)) return paramErr;
  const std::size_t pixels = std::size_t(info->pixelSize) * std::size_t(info->pixelSize);
  switch (info->encoding) {
    case ElementEncoding::kPackedRGB:
      return EncodePackedRGB(raw, pixels, false, stored);
    case ElementEncoding::kPackedRGBAfterZeroPrefix:
      return EncodePackedRGB(raw, pixels, true, stored);
    case ElementEncoding::kPackedARGB:
      return EncodePackedARGB(raw, pixels, stored);
    case ElementEncoding::kPNG: {
      Handle png = EncodePngRGBA(raw.data(), PixelOrder::kARGB, info->pixelSize, info->pixelSize,
                                 std::size_t(info->pixelSize) * 4);
      if (!png) return memFullErr;
      *stored = std::move(png);
      return noErr;
    }
    case ElementEncoding::kRaw:
      return CopyInto(raw, stored);
  }
  return paramErr;
}

OSErr DecodeIconElement(OSType type, std::span<const std::uint8_t> stored, Handle* raw) {
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  if (!info) return CopyInto(stored, raw);
  const std::size_t pixels = std::size_t(info->pixelSize) * std::size_t(info->pixelSize);
  switch (info->encoding) {
    case ElementEncoding::kPackedRGB:
      return DecodePackedRGB(stored, pixels, false, raw);
    case ElementEncoding::kPackedRGBAfterZeroPrefix:
      return DecodePackedRGB(stored, pixels, true, raw);
    case ElementEncoding::kPackedARGB:
      if (HasPngSignature(stored)) return DecodePng(stored, info->pixelSize, raw);
      if (stored.size() < 4 || LoadBE32(stored.data()) != kARGBPrefix)
        return noIconDataAvailableErr;
      return DecodePackedChannels(stored, 4, pixels, 0, 4, raw);
    case ElementEncoding::kPNG:
      // The PNG types with a mask also come as packed RGB (icp4, icp5 from
      // current macOS).
      if (info->maskType != 0 && !HasPngSignature(stored) && !HasJpeg2000Signature(stored))
        return DecodePackedRGB(stored, pixels, false, raw);
      return DecodePng(stored, info->pixelSize, raw);
    case ElementEncoding::kRaw:
      if (stored.size() != RawElementSize(*info)) return noIconDataAvailableErr;
      return CopyInto(stored, raw);
  }
  return noIconDataAvailableErr;
}

}  // namespace glyphmint
