// TIFF through libtiff, read from memory or piece by piece from the file: the
// first page, every photometric interpretation TIFFRGBAImage understands,
// associated and unassociated alpha,
// all eight orientations, an ICC profile brought to sRGB (CMYK ones through
// the raw samples, when strips hold plain 8-bit CMYK). A large picture read
// reduced comes a row at a time where its layout allows (a picture stored as
// one strip of hundreds of megabytes then takes memory by its width), else a
// strip or a row of tiles at a time.

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/core/LastError.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/Orientation.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/colour/ColourManagement.h"

namespace glyphmint::codecs {
namespace {

// A reduced decode reads a row, a strip or a row of tiles at a time; one
// band (and any single buffer libtiff takes for it) may not be larger than
// this.
constexpr std::uint64_t kMaxBandBytes = std::uint64_t(96) << 20;

// The input as libtiff sees it: a position in it, and whether libtiff
// reported an error.
struct InputFile {
  ByteSource input;
  std::uint64_t size;
  std::uint64_t offset;
  bool failed;  // libtiff reported an error
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t length) {
  auto* file = static_cast<InputFile*>(handle);
  if (length <= 0) return 0;
  const std::int64_t n =
      file->input.readSome(file->offset, {static_cast<std::uint8_t*>(out), std::size_t(length)});
  if (n < 0) return -1;
  file->offset += std::uint64_t(n);
  return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<InputFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = file->offset;
  else if (whence == SEEK_END)
    base = file->size;
  else if (whence != SEEK_SET)
    return toff_t(-1);
  std::uint64_t target = 0;
  if (!CheckedAdd(base, std::uint64_t(offset), &target)) return toff_t(-1);
  file->offset = target;  // past the end is allowed; reads there give nothing
  return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<InputFile*>(handle)->size; }
// Data already in memory is handed to libtiff as a read-only mapping, which
// it reads strips and tiles from directly (and never writes to; where a codec
// must change raw data it copies it first). A file is read as libtiff asks:
// a strip at a time, and an uncompressed strip a few rows at a time, as
// libtiff cuts such strips in pieces when they are not mapped.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<InputFile*>(handle);
  if (file->input.isFile()) return 0;
  *base = const_cast<std::uint8_t*>(file->input.memory().data());
  *size = file->size;
  return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  auto* file = static_cast<InputFile*>(user);
  // The first error is the cause; what follows are its consequences.
  if (!file->failed) {
    char message[256] = {};
    if (format) std::vsnprintf(message, sizeof message, format, arguments);
    SetLastError(kFailureDamaged, std::string("damaged TIFF data: ") + message);
  }
  file->failed = true;
  return 1;  // handled: nothing is printed
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Straight colour for each alpha and premultiplied colour: a table, as a
// large picture has hundreds of millions of samples to bring back.
using UnpremultiplyTable = std::array<std::array<std::uint8_t, 256>, 256>;
const UnpremultiplyTable& StraightColour() {
  static const UnpremultiplyTable table = [] {
    UnpremultiplyTable t{};
    for (unsigned a = 1; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c)
        t[a][c] = std::uint8_t(std::min(255u, (c * 255u + a / 2) / a));
    return t;
  }();
  return table;
}

// Stored colour back to straight (not premultiplied) colour.
void Unpremultiply(std::uint8_t* rgba, std::size_t count) {
  const UnpremultiplyTable& table = StraightColour();
  for (std::size_t i = 0; i < count; ++i, rgba += 4) {
    const unsigned a = rgba[3];
    if (a == 255) continue;
    const std::array<std::uint8_t, 256>& straight = table[a];
    for (int c = 0; c < 3; ++c) rgba[c] = straight[rgba[c]];
  }
}

bool IsLittleEndianHost() {
  const std::uint32_t probe = 1;
  std::uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// TIFFRGBAImage gives pixels as 32-bit words, red in the low byte: bytes R, G,
// B, A in memory on little-endian machines.
void RasterToRGBA(std::uint32_t* raster, std::size_t count) {
  if (IsLittleEndianHost()) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = raster[i];
    const std::uint8_t bytes[4] = {std::uint8_t(TIFFGetR(p)), std::uint8_t(TIFFGetG(p)),
                                   std::uint8_t(TIFFGetB(p)), std::uint8_t(TIFFGetA(p))};
    std::memcpy(&raster[i], bytes, 4);
  }
}

// Plain 8-bit CMYK in strips with a CMYK profile: read the samples and
// convert them through the profile, which TIFFRGBAImage cannot.
bool ReadCmykThroughProfile(TIFF* tiff, InputFile& file, std::uint32_t width, std::uint32_t height,
                            int orientation, const SrgbTransform& transform, std::uint8_t* upright,
                            RowReducer* reducer) {
  const tmsize_t scanline = TIFFScanlineSize(tiff);
  if (scanline != tmsize_t(width) * 4) return false;
  std::vector<std::uint8_t> cmyk(std::size_t(width) * 4), rgba(std::size_t(width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff, cmyk.data(), y, 0) < 0 || file.failed) return false;
    std::uint8_t* out = reducer ? reducer->row(int(y)) : rgba.data();
    transform.convert(cmyk.data(), out, width);
    MakeOpaque(out, width);
    if (reducer)
      reducer->commit(int(y));
    else
      PlaceOrientedRow(out, int(y), int(width), int(height), orientation, upright);
  }
  return true;
}

// True when the picture can be read a row at a time: strips of contiguous
// samples in a photometric interpretation whose rows TIFFRGBAImage converts
// one by one, compressed by a codec that decodes a strip as its rows are
// asked for (so that a picture stored as one huge strip never needs a
// buffer for the whole strip). YCbCr (with its blocks of subsampled rows),
// JPEG, planar separate and the other layouts go band by band.
bool ReadsRowByRow(TIFF* tiff, const TIFFRGBAImage& image) {
  if (TIFFIsTiled(tiff) || !image.isContig || !image.put.contig) return false;
  std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = image.photometric;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
      break;
    default:
      return false;
  }
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return true;
    default:
      return false;
  }
}

// Hands `rows` converted rows of `raster` to `reducer`, from row `top` on.
void CommitRasterRows(std::uint32_t* raster, std::uint32_t top, std::uint32_t rows,
                      std::uint32_t width, bool unpremultiply, RowReducer& reducer) {
  RasterToRGBA(raster, std::size_t(width) * rows);
  for (std::uint32_t y = 0; y < rows; ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(raster + std::size_t(y) * width);
    if (unpremultiply) Unpremultiply(row, width);
    reducer.commitRow(int(top + y), row);
  }
}

// Reads the picture in stored orientation into `reducer`, colour brought
// back to straight alpha: row by row where it can (each row decoded with
// TIFFReadScanline and converted by the same routine TIFFRGBAImage uses for
// a strip), else band by band (a strip, or a row of tiles, at a time).
DecodeStatus ReadReduced(TIFF* tiff, InputFile& file, std::uint32_t width, std::uint32_t height,
                         bool grey, RowReducer& reducer) {
  char message[1024];
  TIFFRGBAImage probe;
  if (!TIFFRGBAImageBegin(&probe, tiff, /*stop_on_error=*/1, message))
    return DecodeStatus::kUnsupported;
  const auto alpha = std::uint16_t(probe.alpha);
  const bool rowByRow = ReadsRowByRow(tiff, probe);
  TIFFRGBAImageEnd(&probe);
  // TIFFRGBAImage premultiplies unassociated alpha of colour images and
  // passes associated alpha through, so both arrive premultiplied; greyscale
  // with alpha passes its samples through as they are stored.
  const bool unpremultiply =
      alpha == EXTRASAMPLE_ASSOCALPHA || (alpha == EXTRASAMPLE_UNASSALPHA && !grey);

  std::uint32_t band = 1;
  tmsize_t scanline = 0;
  if (rowByRow) {
    // The codec reads the strip's compressed bytes straight from the file in
    // memory (or, where it must reverse their bits, from one copy of them,
    // within the single-allocation limit); only a row is decoded at a time.
    scanline = TIFFScanlineSize(tiff);
    if (scanline <= 0) return DecodeStatus::kCorrupt;
    if (std::uint64_t(scanline) > kMaxBandBytes) return DecodeStatus::kTooLarge;
  } else if (TIFFIsTiled(tiff)) {
    if (!TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band)) return DecodeStatus::kCorrupt;
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
  }
  band = std::clamp<std::uint32_t>(band, 1, height);
  if (std::uint64_t(width) * band * 4 > kMaxBandBytes) return DecodeStatus::kTooLarge;
  std::vector<std::uint32_t> raster;
  std::vector<std::uint8_t> samples;
  try {
    raster.resize(std::size_t(width) * band);
    samples.resize(std::size_t(scanline));
  } catch (const std::bad_alloc&) {
    return DecodeStatus::kOutOfMemory;
  }

  // Nothing from here to TIFFRGBAImageEnd may fail or throw.
  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, tiff, /*stop_on_error=*/1, message))
    return DecodeStatus::kUnsupported;
  image.orientation = ORIENTATION_TOPLEFT;
  image.req_orientation = ORIENTATION_TOPLEFT;
  bool ok = true;
  if (rowByRow) {
    for (std::uint32_t y = 0; ok && y < height; ++y) {
      ok = TIFFReadScanline(tiff, samples.data(), y, 0) >= 0 && !file.failed;
      if (!ok) break;
      image.put.contig(&image, raster.data(), 0, y, width, 1, 0, 0, samples.data());
      CommitRasterRows(raster.data(), y, 1, width, unpremultiply, reducer);
    }
  } else {
    for (std::uint32_t top = 0; ok && top < height; top += band) {
      const std::uint32_t rows = std::min(band, height - top);
      image.row_offset = int(top);
      ok = TIFFRGBAImageGet(&image, raster.data(), width, rows) && !file.failed;
      if (ok) CommitRasterRows(raster.data(), top, rows, width, unpremultiply, reducer);
    }
  }
  TIFFRGBAImageEnd(&image);
  return ok ? DecodeStatus::kOk : DecodeStatus::kCorrupt;
}

}  // namespace

bool SniffTiff(Bytes bytes) {
  return StartsWith(bytes, "II*\0") || StartsWith(bytes, "MM\0*") ||  // classic
         StartsWith(bytes, "II+\0") || StartsWith(bytes, "MM\0+");    // BigTIFF
}

DecodedImage DecodeTiff(const ByteSource& input, const DecodeLimits& limits) {
  // Messages from paths that know no TIFF handle go to the global handlers.
  static std::once_flag silenced;
  std::call_once(silenced, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });

  InputFile file{input, input.size(), 0, false};
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return DecodeFailure(DecodeStatus::kOutOfMemory);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &file);
  // No single buffer (a strip, a tile, a tag array) beyond what the largest
  // allowed image needs at 16 bits a sample.
  const std::uint64_t pixels =
      limits.maxPixels < kMaxBitmapPixels ? limits.maxPixels : kMaxBitmapPixels;
  // A reduced decode holds a row or a band at a time, and no more; read from
  // a file, a compressed strip is held whole as it would be were the file
  // read whole, and no strip can be larger than the file.
  const bool mayReduce = limits.neededSide != 0;
  std::uint64_t singleAllocation = mayReduce ? kMaxBandBytes : pixels * 8 + (1 << 20);
  if (input.isFile()) singleAllocation = std::max(singleAllocation, input.size());
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(singleAllocation));
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("memory", "r", &file, ReadProc,
                                                           WriteProc, SeekProc, CloseProc, SizeProc,
                                                           MapProc, UnmapProc, options.get()));
  if (!tiff || file.failed) return DecodeFailure(DecodeStatus::kCorrupt);

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    return DecodeFailure(DecodeStatus::kCorrupt);
  if (const DecodeStatus size = SizeStatus(width, height, limits); size != DecodeStatus::kOk)
    return DecodeFailure(size);
  char message[1024];
  if (!TIFFRGBAImageOK(tiff.get(), message)) return DecodeFailure(DecodeStatus::kUnsupported);

  std::uint32_t profileLength = 0;
  void* profileData = nullptr;
  Bytes profile;
  if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileLength, &profileData) && profileData)
    profile = {static_cast<const std::uint8_t*>(profileData), profileLength};
  std::uint16_t photometric = 0, bitsPerSample = 1, samplesPerPixel = 1, planar = 1, inkSet = 1;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_INKSET, &inkSet);

  // Rows are read in stored order and turned upright here, which also covers
  // the transposing orientations that TIFFRGBAImage does not.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;

  // CMYK with a CMYK profile: through the raw samples.
  std::unique_ptr<SrgbTransform> cmykTransform;
  if (!profile.empty() && photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK &&
      bitsPerSample == 8 && samplesPerPixel == 4 && planar == PLANARCONFIG_CONTIG &&
      !TIFFIsTiled(tiff.get()))
    cmykTransform = SrgbTransform::FromIccProfile(profile, PixelLayout::kCMYK);
  // TIFFRGBAImage premultiplies unassociated alpha of colour images and passes
  // associated alpha through, so both arrive premultiplied; greyscale with
  // alpha passes its samples through as they are stored.
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;

  // Large pictures: reduced band by band in stored orientation, then turned.
  const int factor = ReductionFactor(width, height, limits);
  if (factor > 1) {
    RowReducer reducer;
    if (!reducer.start(int(width), int(height), factor))
      return DecodeFailure(DecodeStatus::kOutOfMemory);
    if (cmykTransform) {
      if (!ReadCmykThroughProfile(tiff.get(), file, width, height, orientation, *cmykTransform,
                                  nullptr, &reducer))
        return DecodeFailure(DecodeStatus::kCorrupt);
    } else if (const DecodeStatus read =
                   ReadReduced(tiff.get(), file, width, height, grey, reducer);
               read != DecodeStatus::kOk) {
      return DecodeFailure(read);
    }
    std::shared_ptr<BitmapImageRep> reduced = reducer.finish();
    if (!reduced) return DecodeFailure(DecodeStatus::kOutOfMemory);
    if (!profile.empty() && !cmykTransform) {
      if (auto transform = SrgbTransform::FromIccProfile(profile, PixelLayout::kRGBA))
        transform->convert(reduced->bitmapData(), reduced->bitmapData(),
                           std::size_t(reduced->pixelsWide()) * std::size_t(reduced->pixelsHigh()));
    }
    if (orientation != 1 && !(reduced = TurnUpright(*reduced, orientation)))
      return DecodeFailure(DecodeStatus::kOutOfMemory);
    DecodedImage image = SingleBitmapImage(std::move(reduced));
    if (image) image.size = image.reps.front()->size();
    return image;
  }

  const bool swap = SwapsSides(orientation);
  auto bitmap = MakeOutputBitmap(int(swap ? height : width), int(swap ? width : height));
  if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
  std::uint8_t* upright = bitmap->bitmapData();
  const std::size_t count = std::size_t(width) * height;
  if (cmykTransform) {
    if (!ReadCmykThroughProfile(tiff.get(), file, width, height, orientation, *cmykTransform,
                                upright, nullptr))
      return DecodeFailure(DecodeStatus::kCorrupt);
    return SingleBitmapImage(std::move(bitmap));
  }

  // Orientation 1 decodes straight into the bitmap; others through a raster.
  std::vector<std::uint32_t> raster;
  if (orientation != 1) raster.resize(count);
  std::uint32_t* target =
      orientation == 1 ? reinterpret_cast<std::uint32_t*>(upright) : raster.data();

  // Nothing from here to TIFFRGBAImageEnd may fail or throw.
  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, tiff.get(), /*stop_on_error=*/1, message))
    return DecodeFailure(DecodeStatus::kUnsupported);
  image.orientation = ORIENTATION_TOPLEFT;
  image.req_orientation = ORIENTATION_TOPLEFT;
  const auto alpha = std::uint16_t(image.alpha);
  const int ok = TIFFRGBAImageGet(&image, target, width, height);
  TIFFRGBAImageEnd(&image);
  if (!ok || file.failed) return DecodeFailure(DecodeStatus::kCorrupt);
  RasterToRGBA(target, count);

  std::uint8_t* stored = reinterpret_cast<std::uint8_t*>(target);
  if (alpha == EXTRASAMPLE_ASSOCALPHA || (alpha == EXTRASAMPLE_UNASSALPHA && !grey))
    Unpremultiply(stored, count);
  if (!profile.empty()) {
    if (auto transform = SrgbTransform::FromIccProfile(profile, PixelLayout::kRGBA))
      transform->convert(stored, stored, count);
  }
  if (orientation != 1) {
    for (std::uint32_t y = 0; y < height; ++y)
      PlaceOrientedRow(stored + std::size_t(y) * width * 4, int(y), int(width), int(height),
                       orientation, upright);
  }
  return SingleBitmapImage(std::move(bitmap));
}

}  // namespace glyphmint::codecs
