// The HEIC / AVIF decoder module: libheif decodes the primary image, with its
// rotation, mirroring and cropping applied, as 8-bit RGBA; a large picture
// (a 24 or 48 Mpx phone photo) as its own Y'CbCr planes, which are brought to
// RGBA here row by row, so that libheif never holds an RGBA copy four bytes a
// pixel on top of the planes (YCbCrRows.h). The embedded ICC
// profile goes to the caller, which brings the pixels to sRGB. A format whose
// decoder libheif was built without (HEVC needs libde265, AV1 dav1d or aom)
// decodes to nothing. The rows go to the caller one by one where it takes
// them so, to be reduced as they come.
#include <libheif/heif.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/imaging/codecs/modules/ModuleAbi.h"
#include "platform/imaging/codecs/modules/YCbCrRows.h"

namespace {

using glyphmint::modules::YCbCrMatrix;
using glyphmint::modules::YCbCrPlanes;

// From this size on, libheif's RGBA copy of the picture would not fit the
// decoder's memory beside its planes: the planes are converted here instead.
// Smaller pictures keep libheif's own conversion.
constexpr uint64_t kOwnConversionFromPixels = uint64_t(12) << 20;

struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

bool WithinLimits(int width, int height, const gm_module_limits& limits) {
  if (width <= 0 || height <= 0) return false;
  return uint64_t(width) * uint64_t(height) <= limits.max_pixels;
}

int StatusOf(const heif_error& error) {
  switch (error.code) {
    case heif_error_Ok:
      return GM_MODULE_OK;
    case heif_error_Memory_allocation_error:
      return GM_MODULE_NO_MEMORY;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
    case heif_error_Decoder_plugin_error:
      return GM_MODULE_UNSUPPORTED;
    case heif_error_Usage_error:
      return GM_MODULE_BAD_ARGUMENT;
    default:
      return GM_MODULE_CORRUPT;
  }
}

void Unpremultiply(uint8_t* row, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, row += 4) {
    const unsigned a = row[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = (unsigned(row[c]) * 255 + a / 2) / a;
      row[c] = uint8_t(v > 255 ? 255 : v);
    }
  }
}

void CopyIccProfile(const heif_image_handle* handle, const gm_module_sink& sink) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return;
  const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0 || !sink.icc_profile) return;
  uint8_t* buffer = sink.icc_profile(sink.context, size);
  if (!buffer) return;
  if (heif_image_handle_get_raw_color_profile(handle, buffer).code != heif_error_Ok)
    std::memset(buffer, 0, size);  // the caller then finds no valid profile
}

// libheif's own conversion: the whole picture as 8-bit RGBA.
int DecodeRgba(const heif_image_handle* handle, const heif_decoding_options* options,
               const gm_module_limits* limits, const gm_module_sink* sink) {
  heif_image* rawImage = nullptr;
  const heif_error error = heif_decode_image(handle, &rawImage, heif_colorspace_RGB,
                                             heif_chroma_interleaved_RGBA, options);
  if (error.code != heif_error_Ok) return StatusOf(error);
  std::unique_ptr<heif_image, ImageDeleter> image(rawImage);

  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!WithinLimits(width, height, *limits)) return GM_MODULE_TOO_LARGE;
  if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
    return GM_MODULE_UNSUPPORTED;
  int sourceStride = 0;
  const uint8_t* source =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &sourceStride);
  const size_t rowBytes = size_t(width) * 4;
  if (!source || sourceStride <= 0 || size_t(sourceStride) < rowBytes) return GM_MODULE_CORRUPT;

  const bool premultiplied = heif_image_is_premultiplied_alpha(image.get()) != 0;
  if (sink->begin_rows && sink->row) {
    // Row by row: the caller reduces them as they come, without a second
    // copy of the picture beside libheif's.
    std::vector<uint8_t> scratch;
    if (premultiplied) {
      try {
        scratch.resize(rowBytes);
      } catch (const std::bad_alloc&) {
        return GM_MODULE_NO_MEMORY;
      }
    }
    if (!sink->begin_rows(sink->context, uint32_t(width), uint32_t(height)))
      return GM_MODULE_NO_MEMORY;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = source + size_t(y) * size_t(sourceStride);
      if (premultiplied) {
        std::memcpy(scratch.data(), row, rowBytes);
        Unpremultiply(scratch.data(), uint32_t(width));
        row = scratch.data();
      }
      sink->row(sink->context, uint32_t(y), row);
    }
  } else {
    size_t targetStride = 0;
    uint8_t* target = sink->pixels(sink->context, uint32_t(width), uint32_t(height), &targetStride);
    if (!target || targetStride < rowBytes) return GM_MODULE_NO_MEMORY;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = target + size_t(y) * targetStride;
      std::memcpy(row, source + size_t(y) * size_t(sourceStride), rowBytes);
      if (premultiplied) Unpremultiply(row, uint32_t(width));
    }
  }
  return GM_MODULE_OK;
}

// The matrix coefficients and range of the nclx colour description, or
// libheif's defaults without one (BT.601, full range).
void ColourDescription(heif_color_profile_nclx* nclx, int* matrixCoefficients, bool* fullRange) {
  *matrixCoefficients = 2;
  *fullRange = true;
  if (!nclx) return;
  *matrixCoefficients = int(nclx->matrix_coefficients);
  *fullRange = nclx->full_range_flag != 0;
  heif_nclx_color_profile_free(nclx);
}

// Whether the planes are converted here as libheif would: BT.601 at full
// range, every phone camera's and libheif's own default. libheif 1.15 does
// not convert other descriptions (another matrix, limited range, samples
// stored as R'G'B') the same way from the planes it hands over, so those keep
// its own conversion.
bool ConvertedAlikeHere(const heif_image_handle* handle) {
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok) return true;
  int matrix = 2;
  bool fullRange = true;
  ColourDescription(nclx, &matrix, &fullRange);
  return fullRange && (matrix == 2 || matrix == 5 || matrix == 6);
}

// The picture's own planes, converted here row by row. libheif keeps 4:2:0
// (every phone camera's) as decoded; other layouts it brings to 4:2:0 first,
// which costs less memory than its RGBA copy.
int DecodePlanes(const heif_image_handle* handle, const heif_decoding_options* options,
                 const gm_module_limits* limits, const gm_module_sink* sink) {
  heif_image* rawImage = nullptr;
  const heif_error error =
      heif_decode_image(handle, &rawImage, heif_colorspace_YCbCr, heif_chroma_420, options);
  if (error.code != heif_error_Ok) return StatusOf(error);
  std::unique_ptr<heif_image, ImageDeleter> image(rawImage);

  YCbCrPlanes planes;
  planes.width = heif_image_get_width(image.get(), heif_channel_Y);
  planes.height = heif_image_get_height(image.get(), heif_channel_Y);
  if (!WithinLimits(planes.width, planes.height, *limits)) return GM_MODULE_TOO_LARGE;
  if (heif_image_get_colorspace(image.get()) != heif_colorspace_YCbCr) return GM_MODULE_UNSUPPORTED;
  switch (heif_image_get_chroma_format(image.get())) {
    case heif_chroma_420:
      planes.chromaShiftX = 1, planes.chromaShiftY = 1;
      break;
    case heif_chroma_422:
      planes.chromaShiftX = 1, planes.chromaShiftY = 0;
      break;
    case heif_chroma_444:
      planes.chromaShiftX = 0, planes.chromaShiftY = 0;
      break;
    default:
      return GM_MODULE_UNSUPPORTED;
  }
  planes.bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Y);
  if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Cb) != planes.bits ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Cr) != planes.bits)
    return GM_MODULE_UNSUPPORTED;
  // Chroma planes of the size the layout gives, the alpha plane of the
  // picture's size: else the rows below would read past them.
  const int chromaWidth = (planes.width + planes.chromaShiftX) >> planes.chromaShiftX;
  const int chromaHeight = (planes.height + planes.chromaShiftY) >> planes.chromaShiftY;
  for (const heif_channel channel : {heif_channel_Cb, heif_channel_Cr}) {
    if (heif_image_get_width(image.get(), channel) < chromaWidth ||
        heif_image_get_height(image.get(), channel) < chromaHeight)
      return GM_MODULE_CORRUPT;
  }
  planes.y = heif_image_get_plane_readonly(image.get(), heif_channel_Y, &planes.yStride);
  planes.cb = heif_image_get_plane_readonly(image.get(), heif_channel_Cb, &planes.cbStride);
  planes.cr = heif_image_get_plane_readonly(image.get(), heif_channel_Cr, &planes.crStride);
  if (heif_image_has_channel(image.get(), heif_channel_Alpha)) {
    if (heif_image_get_width(image.get(), heif_channel_Alpha) != planes.width ||
        heif_image_get_height(image.get(), heif_channel_Alpha) != planes.height)
      return GM_MODULE_CORRUPT;
    planes.alphaBits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Alpha);
    planes.alpha =
        heif_image_get_plane_readonly(image.get(), heif_channel_Alpha, &planes.alphaStride);
  }
  if (!planes.cb || !planes.cr || !glyphmint::modules::PlanesAreUsable(planes))
    return GM_MODULE_CORRUPT;

  // The colour description libheif would convert with: the picture's, else
  // the file's.
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_get_nclx_color_profile(image.get(), &nclx).code != heif_error_Ok) {
    nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok)
      nclx = nullptr;
  }
  int matrixCoefficients = 2;
  bool fullRange = true;
  ColourDescription(nclx, &matrixCoefficients, &fullRange);
  YCbCrMatrix matrix;
  if (!glyphmint::modules::MatrixForCoefficients(matrixCoefficients, fullRange, &matrix))
    return GM_MODULE_UNSUPPORTED;

  const bool premultiplied = planes.alpha && heif_image_is_premultiplied_alpha(image.get()) != 0;
  const uint32_t width = uint32_t(planes.width), height = uint32_t(planes.height);
  if (sink->begin_rows && sink->row) {
    std::vector<uint8_t> row;
    try {
      row.resize(size_t(width) * 4);
    } catch (const std::bad_alloc&) {
      return GM_MODULE_NO_MEMORY;
    }
    if (!sink->begin_rows(sink->context, width, height)) return GM_MODULE_NO_MEMORY;
    for (uint32_t y = 0; y < height; ++y) {
      glyphmint::modules::ConvertRow(planes, matrix, int(y), row.data());
      if (premultiplied) Unpremultiply(row.data(), width);
      sink->row(sink->context, y, row.data());
    }
    return GM_MODULE_OK;
  }
  size_t targetStride = 0;
  uint8_t* target = sink->pixels(sink->context, width, height, &targetStride);
  if (!target || targetStride < size_t(width) * 4) return GM_MODULE_NO_MEMORY;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = target + size_t(y) * targetStride;
    glyphmint::modules::ConvertRow(planes, matrix, int(y), row);
    if (premultiplied) Unpremultiply(row, width);
  }
  return GM_MODULE_OK;
}

int Decode(const uint8_t* data, size_t size, const gm_module_limits* limits,
           const gm_module_sink* sink) {
  if (!data || !limits || !sink || !sink->pixels) return GM_MODULE_BAD_ARGUMENT;
  static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
  if (!initialised) return GM_MODULE_UNSUPPORTED;

  std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
  if (!context) return GM_MODULE_NO_MEMORY;
  // libheif checks each side against this while it parses, before it makes
  // any image; the area is checked below.
  const uint64_t maxSide = limits->max_pixels < uint64_t(INT_MAX) ? limits->max_pixels : INT_MAX;
  heif_context_set_maximum_image_size_limit(context.get(), int(maxSide));
  heif_context_set_max_decoding_threads(context.get(), 0);
  heif_error error = heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
  if (error.code != heif_error_Ok) return StatusOf(error);

  heif_image_handle* rawHandle = nullptr;
  error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
  if (error.code != heif_error_Ok) return StatusOf(error);
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);

  // Both the stored size and the displayed one (after rotation and cropping)
  // must be within the limits before anything is decoded.
  if (!WithinLimits(heif_image_handle_get_width(handle.get()),
                    heif_image_handle_get_height(handle.get()), *limits) ||
      !WithinLimits(heif_image_handle_get_ispe_width(handle.get()),
                    heif_image_handle_get_ispe_height(handle.get()), *limits))
    return GM_MODULE_TOO_LARGE;

  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) return GM_MODULE_NO_MEMORY;
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 1;

  const uint64_t ownFrom = limits->own_conversion_from_pixels ? limits->own_conversion_from_pixels
                                                              : kOwnConversionFromPixels;
  const uint64_t pixels = uint64_t(heif_image_handle_get_width(handle.get())) *
                          uint64_t(heif_image_handle_get_height(handle.get()));
  const int result = pixels >= ownFrom && ConvertedAlikeHere(handle.get())
                         ? DecodePlanes(handle.get(), options.get(), limits, sink)
                         : DecodeRgba(handle.get(), options.get(), limits, sink);
  if (result != GM_MODULE_OK) return result;
  CopyIccProfile(handle.get(), *sink);
  return GM_MODULE_OK;
}

const gm_module_v1 kModule = {
    GLYPHMINT_MODULE_ABI_VERSION,
    sizeof(gm_module_v1),
    "heif",
    Decode,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const gm_module_v1* glyphmint_module_v1(void) {
  return &kModule;
}
