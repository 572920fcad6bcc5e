#include "platform/imaging/codecs/Codec.h"

#include <cstdint>
#include <vector>

namespace glyphmint::codecs {

// The table of decoders. Each line names a format, the two functions that
// its own file defines, and how its decoder takes the input:
//
//   bool Sniff<Id>(Bytes bytes);
//   Pieces:  DecodedImage Decode<Id>(const ByteSource& input, const DecodeLimits& limits);
//   InChild: DecodedImage Decode<Id>FromInput(const ByteSource& input, const DecodeLimits& limits);
//
// Pieces decoders read what they need where they need it; InChild ones hand
// the input to the module child that decodes it, which reads it itself.
//
// Adding a format is one line here plus its file. Order matters only where
// signatures are weak: strong magic numbers first, the loose ones (ICO's four
// bytes, text formats) last.
#define GLYPHMINT_CODECS(CODEC)         \
  CODEC(Png, "PNG", Pieces)             \
  CODEC(Jpeg, "JPEG", Pieces)           \
  CODEC(Gif, "GIF", Pieces)             \
  CODEC(Webp, "WebP", Pieces)           \
  CODEC(Tiff, "TIFF", Pieces)           \
  CODEC(Jpeg2000, "JPEG 2000", InChild) \
  CODEC(Heif, "HEIF", InChild)          \
  CODEC(Icns, "ICNS", Pieces)           \
  CODEC(Bmp, "BMP", Pieces)             \
  CODEC(Ico, "ICO", Pieces)             \
  CODEC(Svg, "SVG", InChild)

#define GLYPHMINT_DECLARE_Pieces(id) \
  DecodedImage Decode##id(const ByteSource& input, const DecodeLimits& limits);
#define GLYPHMINT_DECLARE_InChild(id) \
  DecodedImage Decode##id##FromInput(const ByteSource& input, const DecodeLimits& limits);
#define GLYPHMINT_DECLARE_CODEC(id, name, kind) \
  bool Sniff##id(Bytes bytes);                  \
  GLYPHMINT_DECLARE_##kind(id)
GLYPHMINT_CODECS(GLYPHMINT_DECLARE_CODEC)
#undef GLYPHMINT_DECLARE_CODEC

namespace {

#define GLYPHMINT_DECODER_Pieces(id) &Decode##id
#define GLYPHMINT_DECODER_InChild(id) &Decode##id##FromInput
#define GLYPHMINT_CODEC_ENTRY(id, name, kind) Codec{name, &Sniff##id, GLYPHMINT_DECODER_##kind(id)},
constexpr Codec kCodecs[] = {GLYPHMINT_CODECS(GLYPHMINT_CODEC_ENTRY)};
#undef GLYPHMINT_CODEC_ENTRY

}  // namespace

DecodeStatus WholeInput(const ByteSource& input, const DecodeLimits& limits,
                        std::vector<std::uint8_t>& buffer, Bytes& bytes) {
  if (input.size() > limits.maxFileBytes) return DecodeStatus::kTooLarge;
  if (!input.isFile()) {
    bytes = input.memory();
    return DecodeStatus::kOk;
  }
  if (input.size() > std::uint64_t(SIZE_MAX / 2)) return DecodeStatus::kTooLarge;
  buffer.resize(std::size_t(input.size()));
  if (!input.read(0, buffer)) return DecodeStatus::kUnreadable;
  bytes = buffer;
  return DecodeStatus::kOk;
}

const Codec* FindCodec(Bytes bytes) {
  for (const Codec& codec : kCodecs)
    if (codec.sniff(bytes)) return &codec;
  return nullptr;
}

}  // namespace glyphmint::codecs
