// PNG through libpng's classic reading API, every colour type and bit depth
// brought to 8-bit RGBA by explicit transforms, colour brought to sRGB. The
// common files are taken by the fast path first (PngFastPath.h).
//
// libpng reports errors by longjmp. Each function that calls setjmp below
// keeps only trivially destructible locals, so nothing is skipped when libpng
// jumps back; C++ objects (the bitmap, the row table) are made between the
// phases.

#include <png.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/icons/png/PngReadSession.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/colour/ColourManagement.h"
#include "platform/imaging/codecs/png/PngFastPath.h"

namespace glyphmint::codecs {
namespace {

// Ancillary chunks may not ask for more than this (iCCP profiles are the
// largest we keep).
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(16) << 20;
// Cached ancillary chunks (text, sPLT, unknown) at most.
constexpr png_uint_32 kMaxCachedChunks = 128;

// How colour is brought to sRGB, decided from the colour chunks.
struct ColourInfo {
  // An iCCP profile (pointing into libpng's info structure), if any.
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  // cHRM that is not sRGB's, with the gamma to decode it with.
  bool useChromaticities = false;
  Chromaticities chromaticities{};
  double fileGamma = 1.0 / 2.2;
};

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int factor = 1;           // reduction while reading (ReducedDecode.h)
  bool passByPass = false;  // interlaced and reduced: each pass's pixels as they come
};

// Reads up to the first image data, checks the size and sets the transforms
// to 8-bit RGBA.
DecodeStatus ReadHeader(png_structp png, png_infop info, const DecodeLimits& limits, Header& header,
                        ColourInfo& colour) {
  if (setjmp(png_jmpbuf(png))) return DecodeStatus::kCorrupt;

  png_read_info(png, info);
  int bitDepth = 0, colourType = 0, interlace = 0;
  if (!png_get_IHDR(png, info, &header.width, &header.height, &bitDepth, &colourType, &interlace,
                    nullptr, nullptr))
    return DecodeStatus::kCorrupt;
  if (const DecodeStatus size = SizeStatus(header.width, header.height, limits);
      size != DecodeStatus::kOk)
    return size;
  header.factor = ReductionFactor(header.width, header.height, limits);
  header.passByPass = header.factor > 1 && interlace != PNG_INTERLACE_NONE;

  // Colour: an sRGB chunk wins; then an embedded profile; then cHRM and gAMA.
  if (!png_get_valid(png, info, PNG_INFO_sRGB)) {
    png_charp name = nullptr;
    int compression = 0;
    if (png_get_valid(png, info, PNG_INFO_iCCP) &&
        png_get_iCCP(png, info, &name, &compression, &colour.profile, &colour.profileLength)) {
      // Converted after decoding (or left alone when it is sRGB).
    } else {
      double fileGamma = 0;
      const bool haveGamma = png_get_valid(png, info, PNG_INFO_gAMA) &&
                             png_get_gAMA(png, info, &fileGamma) && fileGamma > 0;
      Chromaticities& c = colour.chromaticities;
      if (png_get_valid(png, info, PNG_INFO_cHRM) &&
          png_get_cHRM(png, info, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX, &c.greenY,
                       &c.blueX, &c.blueY) &&
          !IsSrgbChromaticities(c)) {
        colour.useChromaticities = true;
        if (haveGamma) colour.fileGamma = fileGamma;
      } else if (haveGamma) {
        // libpng corrects to the sRGB display gamma itself, skipping
        // corrections too small to matter.
        png_set_gamma(png, PNG_DEFAULT_sRGB, fileGamma);
      }
    }
  }

  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS);
  if (hasTransparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);  // rounds, unlike png_set_strip_16
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hasTransparency)
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Passes are merged into whole rows only when the whole image is kept.
  if (!header.passByPass) png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const bool rgba8 = png_get_bit_depth(png, info) == 8 && png_get_channels(png, info) == 4 &&
                     png_get_rowbytes(png, info) == png_size_t(header.width) * 4;
  return rgba8 ? DecodeStatus::kOk : DecodeStatus::kUnsupported;
}

// Decodes every row (all passes when interlaced) and reads on to IEND, so a
// file cut anywhere gives no image.
bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// Reads every row into the reducer: in order, or pass by pass for interlaced
// files (each pixel of a pass placed where it lies); then on to IEND.
bool ReadReducedRows(png_structp png, png_infop info, const Header& header, RowReducer& reducer,
                     png_bytep passRow) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int width = int(header.width), height = int(header.height);
  if (!header.passByPass) {
    for (int y = 0; y < height; ++y) {
      png_read_row(png, reducer.row(y), nullptr);
      reducer.commit(y);
    }
  } else {
    for (int pass = 0; pass < 7; ++pass) {
      // libpng's pass macros add int constants to the unsigned size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
      const int rows = int(PNG_PASS_ROWS(png_uint_32(height), pass));
      const int columns = int(PNG_PASS_COLS(png_uint_32(width), pass));
#pragma GCC diagnostic pop
      if (rows == 0 || columns == 0) continue;  // libpng skips empty passes
      for (int i = 0; i < rows; ++i) {
        png_read_row(png, passRow, nullptr);
        reducer.commitPixels(int(PNG_ROW_FROM_PASS_ROW(png_uint_32(i), pass)), passRow,
                             int(PNG_PASS_START_COL(pass)), 1 << PNG_PASS_COL_SHIFT(pass), columns);
      }
    }
  }
  png_read_end(png, nullptr);
  return true;
}

// A file larger than this read for a reduced decode is not read whole for
// the fast path but by libpng, chunk by chunk as it inflates them.
constexpr std::uint64_t kMaxWholeFileForReducing = std::uint64_t(64) << 20;

// True when the fast path may take the file: a layout it reads (8-bit grey,
// grey + alpha, RGB or RGBA, not interlaced), told from the header, and
// unless a reduced picture is read from a large file. False when the header
// is not there.
bool FastPathMayTake(const ByteSource& input, const DecodeLimits& limits) {
  std::uint8_t header[29];
  if (!input.read(0, header) || std::memcmp(header + 12, "IHDR", 4) != 0) return false;
  const unsigned depth = header[24], colourType = header[25], interlace = header[28];
  if (depth != 8 || !(colourType == 0 || colourType == 2 || colourType == 4 || colourType == 6) ||
      interlace != 0)
    return false;
  const std::uint32_t width = LoadBE32(header + 16), height = LoadBE32(header + 20);
  return input.size() <= kMaxWholeFileForReducing || ReductionFactor(width, height, limits) == 1;
}

}  // namespace

bool SniffPng(Bytes bytes) { return StartsWith(bytes, "\x89PNG\r\n\x1a\n"); }

DecodedImage DecodePngWithLibpng(const ByteSource& input, const DecodeLimits& limits) {
  PngReadSession session(input);
  if (!session.valid()) return DecodeFailure(DecodeStatus::kOutOfMemory);
  png_structp png = session.png();
  const png_uint_32 maxSide =
      png_uint_32(limits.maxPixels < PNG_UINT_31_MAX ? limits.maxPixels : PNG_UINT_31_MAX);
  png_set_user_limits(png, maxSide ? maxSide : 1, maxSide ? maxSide : 1);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  // zlib's Adler-32 of the image data stays checked (PNG_IGNORE_ADLER32 would
  // save about a tenth of a large decode): without it a file whose data
  // decodes to other bytes than its encoder checksummed would be taken.
  // Text is never used: skip it rather than inflate it.
  static constexpr png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, 5);

  Header header;
  ColourInfo colour;
  if (const DecodeStatus status = ReadHeader(png, session.info(), limits, header, colour);
      status != DecodeStatus::kOk)
    return DecodeFailure(status);

  std::shared_ptr<BitmapImageRep> bitmap;
  if (header.factor > 1) {
    RowReducer reducer;
    if (!reducer.start(int(header.width), int(header.height), header.factor,
                       /*sequential=*/!header.passByPass))
      return DecodeFailure(DecodeStatus::kOutOfMemory);
    std::vector<png_byte> passRow(header.passByPass ? std::size_t(header.width) * 4 : 0);
    if (!ReadReducedRows(png, session.info(), header, reducer, passRow.data()))
      return DecodeFailure(DecodeStatus::kCorrupt);
    bitmap = reducer.finish();
  } else {
    bitmap = MakeOutputBitmap(int(header.width), int(header.height));
    if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
    std::vector<png_bytep> rows(header.height);
    std::uint8_t* pixels = bitmap->bitmapData();
    const std::size_t rowBytes = std::size_t(bitmap->bytesPerRow());
    for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = pixels + rowBytes * y;
    if (!ReadRows(png, session.info(), rows.data())) return DecodeFailure(DecodeStatus::kCorrupt);
  }
  if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
  std::uint8_t* pixels = bitmap->bitmapData();
  const std::size_t count = std::size_t(bitmap->pixelsWide()) * std::size_t(bitmap->pixelsHigh());

  std::unique_ptr<SrgbTransform> transform;
  if (colour.profile)
    transform =
        SrgbTransform::FromIccProfile({colour.profile, colour.profileLength}, PixelLayout::kRGBA);
  else if (colour.useChromaticities)
    transform = SrgbTransform::FromChromaticities(colour.chromaticities, colour.fileGamma,
                                                  PixelLayout::kRGBA);
  if (transform) transform->convert(pixels, pixels, count);

  DecodedImage image = SingleBitmapImage(std::move(bitmap));
  if (image) image.size = image.reps.front()->size();
  return image;
}

DecodedImage DecodePngWithLibpng(Bytes bytes, const DecodeLimits& limits) {
  return DecodePngWithLibpng(ByteSource::inMemory(bytes), limits);
}

// The common files go the fast way; whatever it leaves goes to libpng. From a
// file, what the fast path does not take is read by libpng chunk by chunk as
// it inflates them, never whole.
DecodedImage DecodePng(const ByteSource& input, const DecodeLimits& limits) {
  if (input.isFile() && !FastPathMayTake(input, limits)) return DecodePngWithLibpng(input, limits);
  std::vector<std::uint8_t> buffer;
  Bytes bytes;
  if (const DecodeStatus status = WholeInput(input, limits, buffer, bytes);
      status != DecodeStatus::kOk)
    return DecodeFailure(status);
  bool handled = false;
  DecodedImage image = DecodePngFast(bytes, limits, &handled);
  if (handled) return image;
  return DecodePngWithLibpng(bytes, limits);
}

}  // namespace glyphmint::codecs
