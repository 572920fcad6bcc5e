// JPEG through libjpeg-turbo: greyscale, RGB, YCbCr, CMYK and YCCK (plain or
// inverted as Adobe writes it), baseline and progressive, optionally scaled
// down in the DCT; EXIF orientation applied and embedded ICC profiles brought
// to sRGB.
//
// libjpeg reports errors by longjmp from our error manager. The functions
// that call setjmp keep only trivially destructible locals; C++ objects are
// made between the phases.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/core/LastError.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/Orientation.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/colour/ColourManagement.h"
#include "platform/imaging/codecs/jpeg/CoefficientStore.h"
#include "platform/imaging/codecs/jpeg/JpegDecoder.h"

namespace glyphmint::codecs {
namespace {

// Progressive files may hold any number of scans; a few hundred would be
// absurd already, and each costs a pass over the coefficients.
constexpr int kMaxScans = 500;
// Each scan visits every block of its components, however little data it
// holds (a run of empty blocks codes 32767 of them in two bytes), so a small
// file can ask for hours of work. The blocks all scans visit together are
// bounded: 64 visits a block on average, and never more than 2^26 (a few
// seconds), but at least 2^22 for small pictures. The usual scripts visit a
// block 5 to 10 times: a 2^28-pixel 4:2:0 picture in libjpeg's ten scans
// needs about 2^25.
constexpr std::uint64_t kVisitsPerBlock = 64;
constexpr std::uint64_t kMinBlockVisits = std::uint64_t(1) << 22;
constexpr std::uint64_t kMaxBlockVisits = std::uint64_t(1) << 26;
// What libjpeg may allocate itself. Baseline files need only a row of
// blocks; files that keep every coefficient until their last scan
// (progressive and multi-scan ones: two bytes a coefficient, about 3 bytes a
// pixel for 4:2:0, 6 without subsampling) keep them in libjpeg's own arrays up
// to CoefficientBudget::plainLimit and packed beyond it, within the budget's
// own limit (CoefficientStore).
constexpr long kMaxDecoderMemory = 160L << 20;
// The file's bytes and its packed coefficients together stay within this.
constexpr std::size_t kMaxFileAndCoefficients = std::size_t(192) << 20;
// Recoverable corruption is tolerated (as other viewers do) up to this many
// warnings.
constexpr long kMaxWarnings = 1000;
constexpr unsigned kIccMarker = JPEG_APP0 + 2;
constexpr unsigned kExifMarker = JPEG_APP0 + 1;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  long warnings;
};

// Nothing is printed; libjpeg's message becomes the cause of the failure.
[[noreturn]] void FailSilently(j_common_ptr cinfo) {
  {
    char message[JMSG_LENGTH_MAX] = {};
    cinfo->err->format_message(cinfo, message);
    const bool truncated = cinfo->err->msg_code == JWRN_JPEG_EOF;
    SetLastError(
        truncated ? kFailureTruncated : kFailureDamaged,
        std::string(truncated ? "truncated JPEG data: " : "damaged JPEG data: ") + message);
  }
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  // The memory source reports the end of the data this way: the file is cut.
  if (cinfo->err->msg_code == JWRN_JPEG_EOF || ++errors->warnings > kMaxWarnings)
    FailSilently(cinfo);
}

void NoOutput(j_common_ptr) {}

// The progress monitor, called for every row of blocks read: counts the
// block visits of each scan as it starts.
struct ScanBudget {
  jpeg_progress_mgr base{};
  int lastScan = 0;
  std::uint64_t visits = 0;
  std::uint64_t limit = 0;
  bool exceeded = false;
};

std::uint64_t BlocksOf(const jpeg_component_info& component) {
  return std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
}

void OnProgress(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* budget = reinterpret_cast<ScanBudget*>(cinfo->progress);
  const int scan = decompress->input_scan_number;
  if (scan == budget->lastScan) return;
  budget->lastScan = scan;
  if (budget->limit == 0) {
    std::uint64_t blocks = 0;
    for (int c = 0; c < decompress->num_components; ++c)
      blocks += BlocksOf(decompress->comp_info[c]);
    budget->limit = std::clamp(blocks * kVisitsPerBlock, kMinBlockVisits, kMaxBlockVisits);
  }
  for (int c = 0; c < decompress->comps_in_scan; ++c)
    budget->visits += BlocksOf(*decompress->cur_comp_info[c]);
  if (scan > kMaxScans || budget->visits > budget->limit) {
    budget->exceeded = true;
    FailSilently(cinfo);
  }
}

// A file read for libjpeg a buffer at a time. At its end, like libjpeg's
// memory source, it warns and gives an end-of-image marker, as often as it is
// asked, so that a file decodes as its bytes in memory do.
struct FileSource {
  jpeg_source_mgr base;
  const ByteSource* input;
  std::uint64_t offset;
  JOCTET buffer[64 * 1024];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<FileSource*>(cinfo->src);
  const std::int64_t got = source->input->readSome(source->offset, source->buffer);
  if (got <= 0) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->base.next_input_byte = kEndOfImage;
    source->base.bytes_in_buffer = 2;
    return TRUE;
  }
  source->offset += std::uint64_t(got);
  source->base.next_input_byte = source->buffer;
  source->base.bytes_in_buffer = std::size_t(got);
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* source = cinfo->src;
  if (count <= 0) return;
  while (count > long(source->bytes_in_buffer)) {
    count -= long(source->bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= std::size_t(count);
}

struct Decompressor {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  ScanBudget progress;
  CoefficientStore coefficients;  // freed after cinfo, whatever stopped it
  FileSource file{};
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Sets up the error manager and reads the header and the markers we keep.
bool ReadHeader(Decompressor& d, const ByteSource& input, const CoefficientBudget& budget) {
  d.cinfo.err = jpeg_std_error(&d.errors.base);
  d.errors.base.error_exit = FailSilently;
  d.errors.base.emit_message = OnMessage;
  d.errors.base.output_message = NoOutput;
  d.errors.warnings = 0;
  if (setjmp(d.errors.jump)) return false;

  d.created = true;  // destroying a zeroed structure is safe
  jpeg_create_decompress(&d.cinfo);
  d.progress.base.progress_monitor = OnProgress;
  d.cinfo.progress = &d.progress.base;
  d.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  d.coefficients.install(d.cinfo, budget);
  if (input.isFile()) {
    d.file.base.init_source = InitSource;
    d.file.base.fill_input_buffer = FillInputBuffer;
    d.file.base.skip_input_data = SkipInputData;
    d.file.base.resync_to_restart = jpeg_resync_to_restart;
    d.file.base.term_source = TermSource;
    d.file.input = &input;
    d.cinfo.src = &d.file.base;
  } else {
    const Bytes bytes = input.memory();
    jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  }
  jpeg_save_markers(&d.cinfo, kExifMarker, 0xFFFF);
  jpeg_save_markers(&d.cinfo, kIccMarker, 0xFFFF);
  return jpeg_read_header(&d.cinfo, TRUE) == JPEG_HEADER_OK;
}

// Starts decompression (a progressive file is read whole here).
bool Start(Decompressor& d) {
  if (setjmp(d.errors.jump)) return false;
  return jpeg_start_decompress(&d.cinfo) == TRUE;
}

// Where decoded rows go and what happens to them on the way.
struct RowSink {
  std::uint8_t* upright;      // the output bitmap, upright size, no row gaps; or null
  RowReducer* reducer;        // when reducing (rows in stored order)
  std::uint8_t* scratch;      // one decoded row, when rows are not decoded in place
  std::uint8_t* scratchRGBA;  // one RGBA row for CMYK input
  int orientation;
  bool cmyk;
  bool invertedCmyk;
  const SrgbTransform* transform;
};

// Reads every row, converts it and places it; then reads on to the end of the
// file, so a cut file gives no image.
bool ReadRows(Decompressor& d, const RowSink& sink) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_decompress_struct& cinfo = d.cinfo;
  const JDIMENSION width = cinfo.output_width;
  const bool inPlace = (sink.reducer || sink.orientation == 1) && !sink.cmyk;
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    JSAMPROW row = !inPlace       ? sink.scratch
                   : sink.reducer ? sink.reducer->row(int(y))
                                  : sink.upright + std::size_t(y) * width * 4;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
    std::uint8_t* rgba = row;
    if (sink.cmyk) {
      rgba = sink.scratchRGBA;
      if (sink.transform)
        sink.transform->convert(row, rgba, width);
      else
        ConvertCmykNaively(row, sink.invertedCmyk, rgba, width);
      MakeOpaque(rgba, width);
    } else if (sink.transform) {
      sink.transform->convert(rgba, rgba, width);
    }
    if (sink.reducer) {
      if (rgba != row) std::memcpy(row = sink.reducer->row(int(y)), rgba, std::size_t(width) * 4);
      sink.reducer->commit(int(y));
    } else if (!inPlace) {
      PlaceOrientedRow(rgba, int(y), int(width), int(cinfo.output_height), sink.orientation,
                       sink.upright);
    }
  }
  return jpeg_finish_decompress(&cinfo) == TRUE;
}

// The ICC profile split over APP2 markers ("ICC_PROFILE\0", sequence number
// from 1, count), joined in sequence order. Empty when absent or inconsistent.
std::vector<std::uint8_t> CollectIccProfile(const jpeg_decompress_struct& cinfo) {
  constexpr std::size_t kHeader = 14;
  std::vector<std::uint8_t> profile;
  jpeg_saved_marker_ptr parts[256] = {};
  int count = 0;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != kIccMarker || m->data_length < kHeader ||
        std::memcmp(m->data, "ICC_PROFILE\0", 12) != 0)
      continue;
    const int sequence = m->data[12], total = m->data[13];
    if (total == 0 || sequence == 0 || sequence > total || (count && total != count)) return {};
    count = total;
    if (parts[sequence]) return {};  // the same part twice
    parts[sequence] = m;
  }
  std::size_t size = 0;
  for (int i = 1; i <= count; ++i) {
    if (!parts[i]) return {};
    size += parts[i]->data_length - kHeader;
  }
  profile.reserve(size);
  for (int i = 1; i <= count; ++i)
    profile.insert(profile.end(), parts[i]->data + kHeader, parts[i]->data + parts[i]->data_length);
  return profile;
}

int FindOrientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (m->marker == kExifMarker && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      return ReadExifOrientation({m->data, m->data_length});
  return 1;
}

// The largest 1/N (N in 1, 2, 4, 8) for which the larger decoded side keeps
// at least twice the side the caller needs: the picture as fitted into that
// side still gets twice the pixels it shows (a 6000 × 4000 photo fitted into
// 512 needs 1024 × 683, and 1/4 gives 1500 × 1000).
unsigned ScaleDenominator(std::uint64_t width, std::uint64_t height, std::uint32_t neededSide) {
  if (neededSide == 0) return 1;
  const std::uint64_t larger = width > height ? width : height;
  for (unsigned n = 8; n > 1; n /= 2)
    if ((larger + n - 1) / n >= 2 * std::uint64_t(neededSide)) return n;
  return 1;
}

// Why libjpeg stopped: a picture larger than it reads, than the memory the
// limits allow it or than the work its scans may ask for, or a fault of the
// file.
DecodeStatus FailureOf(const Decompressor& d) {
  if (d.progress.exceeded) {
    SetLastError(kFailureTooLarge, "the JPEG scans ask for more work than the limit allows");
    return DecodeStatus::kTooLarge;
  }
  const int code = d.errors.base.msg_code;
  return code == JERR_IMAGE_TOO_BIG || code == JERR_OUT_OF_MEMORY ? DecodeStatus::kTooLarge
                                                                  : DecodeStatus::kCorrupt;
}

}  // namespace

bool SniffJpeg(Bytes bytes) { return StartsWith(bytes, "\xFF\xD8\xFF"); }

DecodedImage DecodeJpeg(const ByteSource& input, const DecodeLimits& limits) {
  // The budget counts the file as held in memory while its coefficients are,
  // read from a file piece by piece too, so that the same files decode.
  CoefficientBudget budget;
  const std::uint64_t size = input.size();
  const std::size_t left =
      size < kMaxFileAndCoefficients ? kMaxFileAndCoefficients - std::size_t(size) : 0;
  if (left < budget.budget) budget.budget = left;
  return DecodeJpeg(input, limits, budget);
}

DecodedImage DecodeJpeg(Bytes bytes, const DecodeLimits& limits) {
  return DecodeJpeg(ByteSource::inMemory(bytes), limits);
}

DecodedImage DecodeJpeg(Bytes bytes, const DecodeLimits& limits, const CoefficientBudget& budget) {
  return DecodeJpeg(ByteSource::inMemory(bytes), limits, budget);
}

DecodedImage DecodeJpeg(const ByteSource& input, const DecodeLimits& limits,
                        const CoefficientBudget& budget) {
  auto d = std::make_unique<Decompressor>();
  if (!ReadHeader(*d, input, budget)) return DecodeFailure(FailureOf(*d));
  jpeg_decompress_struct& cinfo = d->cinfo;
  if (const DecodeStatus size = SizeStatus(cinfo.image_width, cinfo.image_height, limits);
      size != DecodeStatus::kOk)
    return DecodeFailure(size);

  bool cmyk = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
      cinfo.out_color_space = JCS_EXT_RGBA;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      return DecodeFailure(DecodeStatus::kUnsupported);
  }
  // Adobe applications (and everything that follows them) store CMYK
  // inverted, and mark such files with their APP14 marker.
  const bool invertedCmyk = cmyk && cinfo.saw_Adobe_marker;
  cinfo.scale_num = 1;
  cinfo.scale_denom = ScaleDenominator(cinfo.image_width, cinfo.image_height, limits.neededSide);
  cinfo.dct_method = JDCT_ISLOW;

  const int orientation = FindOrientation(cinfo);
  const std::vector<std::uint8_t> profile = CollectIccProfile(cinfo);
  std::unique_ptr<SrgbTransform> transform;
  if (!profile.empty())
    transform = SrgbTransform::FromIccProfile(
        profile, cmyk ? (invertedCmyk ? PixelLayout::kInvertedCMYK : PixelLayout::kCMYK)
                      : PixelLayout::kRGBA);

  if (!Start(*d)) return DecodeFailure(FailureOf(*d));
  const int width = int(cinfo.output_width), height = int(cinfo.output_height);
  if (width <= 0 || height <= 0 || cinfo.output_components != 4)
    return DecodeFailure(DecodeStatus::kUnsupported);
  std::vector<std::uint8_t> scratch(std::size_t(width) * 4 * (cmyk ? 2 : 1));
  // What the DCT scaling leaves above twice the needed side is averaged away
  // as the rows arrive, in stored orientation; the small result is turned.
  const int factor = ReductionFactor(std::uint64_t(width), std::uint64_t(height), limits);
  const bool swap = SwapsSides(orientation);
  RowReducer reducer;
  std::shared_ptr<BitmapImageRep> bitmap;
  if (factor > 1) {
    if (!reducer.start(width, height, factor)) return DecodeFailure(DecodeStatus::kOutOfMemory);
  } else {
    bitmap = MakeOutputBitmap(swap ? height : width, swap ? width : height);
    if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
  }

  const RowSink sink{bitmap ? bitmap->bitmapData() : nullptr,
                     factor > 1 ? &reducer : nullptr,
                     scratch.data(),
                     cmyk ? scratch.data() + std::size_t(width) * 4 : nullptr,
                     orientation,
                     cmyk,
                     invertedCmyk,
                     transform.get()};
  if (!ReadRows(*d, sink)) return DecodeFailure(FailureOf(*d));
  if (factor > 1) {
    bitmap = reducer.finish();
    if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
    if (orientation != 1 && !(bitmap = TurnUpright(*bitmap, orientation)))
      return DecodeFailure(DecodeStatus::kOutOfMemory);
  }
  // A reduced decode still stands for the full picture: its geometry must
  // come out exactly as the full-size image's would.
  if (cinfo.scale_denom > 1 || factor > 1) {
    const int fullWidth = int(cinfo.image_width), fullHeight = int(cinfo.image_height);
    RecordFullSize(*bitmap, swap ? fullHeight : fullWidth, swap ? fullWidth : fullHeight);
  }
  DecodedImage image = SingleBitmapImage(std::move(bitmap));
  if (!image.reps.empty()) image.size = image.reps.front()->size();
  return image;
}

}  // namespace glyphmint::codecs
