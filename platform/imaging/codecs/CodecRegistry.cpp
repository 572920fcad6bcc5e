#include "platform/imaging/codecs/Codec.h"

namespace glyphmint::codecs {

// The table of decoders. Each line names a format and the two functions that
// its own file defines:
//
//   bool Sniff<Id>(Bytes bytes);
//   DecodedImage Decode<Id>(Bytes bytes, const DecodeLimits& limits);
//
// Adding a format is one line here plus its file. Order matters only where
// signatures are weak: strong magic numbers first, the loose ones (ICO's four
// bytes, text formats) last.
#define GLYPHMINT_CODECS(CODEC) \
  CODEC(Png, "PNG")             \
  CODEC(Jpeg, "JPEG")           \
  CODEC(Gif, "GIF")             \
  CODEC(Webp, "WebP")           \
  CODEC(Tiff, "TIFF")           \
  CODEC(Jpeg2000, "JPEG 2000")  \
  CODEC(Heif, "HEIF")           \
  CODEC(Icns, "ICNS")           \
  CODEC(Bmp, "BMP")             \
  CODEC(Ico, "ICO")             \
  CODEC(Svg, "SVG")

#define GLYPHMINT_DECLARE_CODEC(id, name) \
  bool Sniff##id(Bytes bytes);            \
  DecodedImage Decode##id(Bytes bytes, const DecodeLimits& limits);
GLYPHMINT_CODECS(GLYPHMINT_DECLARE_CODEC)
#undef GLYPHMINT_DECLARE_CODEC

namespace {

#define GLYPHMINT_CODEC_ENTRY(id, name) Codec{name, &Sniff##id, &Decode##id},
constexpr Codec kCodecs[] = {GLYPHMINT_CODECS(GLYPHMINT_CODEC_ENTRY)};
#undef GLYPHMINT_CODEC_ENTRY

}  // namespace

std::span<const Codec> Codecs() { return kCodecs; }

const Codec* FindCodec(Bytes bytes) {
  for (const Codec& codec : kCodecs)
    if (codec.sniff(bytes)) return &codec;
  return nullptr;
}

}  // namespace glyphmint::codecs
