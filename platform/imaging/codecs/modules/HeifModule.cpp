// The HEIC / AVIF decoder module: libheif decodes the primary image, with its
// rotation, mirroring and cropping applied, as 8-bit RGBA. The embedded ICC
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

namespace {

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

  heif_image* rawImage = nullptr;
  error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            heif_chroma_interleaved_RGBA, options.get());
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
  CopyIccProfile(handle.get(), *sink);
  return GM_MODULE_OK;
}

const gm_module_v1 kModule = {
    GLYPHMINT_MODULE_ABI_VERSION, sizeof(gm_module_v1), "heif", Decode, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const gm_module_v1* glyphmint_module_v1(void) {
  return &kModule;
}
