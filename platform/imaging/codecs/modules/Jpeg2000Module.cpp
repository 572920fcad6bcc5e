// The JPEG 2000 decoder module: openjpeg decodes JP2 files and raw J2K
// codestreams; this file turns its components (one to four: grey, grey +
// alpha, RGB, RGBA, at any precision, possibly subsampled, possibly sYCC)
// into 8-bit RGBA. The size is checked from the header before anything is
// decoded, a picture larger than the caller needs is decoded at a lower
// resolution level, and openjpeg's messages are silenced.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/MacTypes.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/imaging/codecs/modules/ModuleAbi.h"

namespace {

using glyphmint::fourCC;
using glyphmint::LoadBE32;

constexpr int kMaxComponents = 4;
constexpr size_t kStreamChunk = 64 * 1024;

// --------------------------------------------------------------------------
// Reading from memory

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* reader = static_cast<MemoryReader*>(user);
  const size_t remaining = reader->size - reader->position;
  if (remaining == 0) return OPJ_SIZE_T(-1);
  const size_t n = std::min<size_t>(count, remaining);
  std::memcpy(buffer, reader->data + reader->position, n);
  reader->position += n;
  return n;
}

OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
  auto* reader = static_cast<MemoryReader*>(user);
  if (count < 0) {
    if (uint64_t(-count) > reader->position) return -1;
    reader->position -= size_t(-count);
    return count;
  }
  if (uint64_t(count) > reader->size - reader->position) {
    reader->position = reader->size;
    return -1;
  }
  reader->position += size_t(count);
  return count;
}

OPJ_BOOL Seek(OPJ_OFF_T offset, void* user) {
  auto* reader = static_cast<MemoryReader*>(user);
  if (offset < 0 || uint64_t(offset) > reader->size) return OPJ_FALSE;
  reader->position = size_t(offset);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// --------------------------------------------------------------------------
// JP2 boxes
//
//   offset 0  box length (big-endian 32 bits, header included; 1 = a 64-bit
//             length follows the type; 0 = to the end of the enclosing box)
//   offset 4  box type
//   offset 8  (64-bit length) then the payload
//
// A palette box ('pclr' in the 'jp2h' header box) makes openjpeg expand one
// component into as many as the palette has columns, each as large as the
// image, so the channel count that decoding will produce is read from the
// boxes before decoding.

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

struct Box {
  uint32_t type = 0;
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

// The box at data[0, size), or false when its header does not fit. `*next`
// is the length consumed.
bool ReadBox(const uint8_t* data, size_t size, Box* box, size_t* next) {
  if (size < 8) return false;
  uint64_t length = LoadBE32(data);
  size_t header = 8;
  if (length == 1) {
    if (size < 16) return false;
    length = uint64_t(LoadBE32(data + 8)) << 32 | LoadBE32(data + 12);
    header = 16;
  } else if (length == 0) {
    length = size;
  }
  if (length < header || length > size) return false;
  box->type = LoadBE32(data + 4);
  box->payload = data + header;
  box->size = size_t(length) - header;
  *next = size_t(length);
  return true;
}

// Channels that a palette will expand to, 0 when there is none.
int PaletteChannels(const uint8_t* data, size_t size) {
  int channels = 0;
  for (int top = 0; top < 64 && size > 0; ++top) {
    Box box;
    size_t used = 0;
    if (!ReadBox(data, size, &box, &used)) break;
    if (box.type == fourCC("jp2h")) {
      const uint8_t* p = box.payload;
      size_t left = box.size;
      for (int inner = 0; inner < 64 && left > 0; ++inner) {
        Box child;
        size_t childUsed = 0;
        if (!ReadBox(p, left, &child, &childUsed)) break;
        // pclr: NE (16 bits), NPC (8 bits), ...; cmap: 4 bytes per channel.
        if (child.type == fourCC("pclr") && child.size >= 3)
          channels = std::max(channels, int(child.payload[2]));
        if (child.type == fourCC("cmap")) channels = std::max(channels, int(child.size / 4));
        p += childUsed;
        left -= childUsed;
      }
      return channels;
    }
    data += used;
    size -= used;
  }
  return channels;
}

// --------------------------------------------------------------------------
// Components to RGBA

struct Plane {
  const opj_image_comp_t* comp = nullptr;
  int64_t offset = 0;  // added to signed samples
  int64_t maximum = 0;
};

// The sample of `plane` that covers output pixel (x, y) of an out × outH
// picture, brought to 8 bits. Smaller (subsampled) planes are stretched over
// the whole picture.
inline int Sample(const Plane& plane, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH) {
  const opj_image_comp_t& c = *plane.comp;
  const uint32_t sx = c.w == outW ? x : uint32_t(uint64_t(x) * c.w / outW);
  const uint32_t sy = c.h == outH ? y : uint32_t(uint64_t(y) * c.h / outH);
  int64_t v = int64_t(c.data[size_t(sy) * c.w + sx]) + plane.offset;
  v = std::clamp<int64_t>(v, 0, plane.maximum);
  if (plane.maximum == 255) return int(v);
  return int((v * 255 + plane.maximum / 2) / plane.maximum);
}

inline uint8_t Clamp8(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// `reduced`: the components are a lower resolution level of a picture of
// fullWidth × fullHeight.
int ToRgba(const opj_image_t& image, const gm_module_limits& limits, const gm_module_sink& sink,
           bool reduced, uint32_t fullWidth, uint32_t fullHeight) {
  const uint32_t count = image.numcomps;
  if (count == 0 || count > kMaxComponents || !image.comps) return GM_MODULE_UNSUPPORTED;
  if (image.color_space == OPJ_CLRSPC_CMYK || image.color_space == OPJ_CLRSPC_EYCC)
    return GM_MODULE_UNSUPPORTED;

  // Which component is opacity: the one the channel definitions mark; else,
  // with two or four components and none marked, the last.
  int alphaIndex = -1;
  for (uint32_t i = 0; i < count; ++i)
    if (image.comps[i].alpha && alphaIndex < 0) alphaIndex = int(i);
  if (alphaIndex < 0 && (count == 2 || count == 4)) alphaIndex = int(count) - 1;

  Plane colour[3];
  Plane alpha;
  int colourCount = 0;
  uint32_t outW = 0, outH = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.prec == 0 || c.prec > 31) return GM_MODULE_CORRUPT;
    Plane plane;
    plane.comp = &c;
    plane.maximum = (int64_t(1) << c.prec) - 1;
    plane.offset = c.sgnd ? int64_t(1) << (c.prec - 1) : 0;
    if (int(i) == alphaIndex) {
      alpha = plane;
    } else {
      if (colourCount == 3) return GM_MODULE_UNSUPPORTED;
      colour[colourCount++] = plane;
    }
    outW = std::max(outW, c.w);
    outH = std::max(outH, c.h);
  }
  if (colourCount != 1 && colourCount != 3) return GM_MODULE_UNSUPPORTED;
  if (uint64_t(outW) * outH > limits.max_pixels) return GM_MODULE_TOO_LARGE;
  if (reduced && sink.picture_size) sink.picture_size(sink.context, fullWidth, fullHeight);

  // YCbCr: said so by the file, or a raw codestream whose chroma is
  // subsampled (RGB is never stored that way).
  const bool sycc =
      colourCount == 3 &&
      (image.color_space == OPJ_CLRSPC_SYCC ||
       ((image.color_space == OPJ_CLRSPC_UNSPECIFIED || image.color_space == OPJ_CLRSPC_UNKNOWN) &&
        (colour[1].comp->dx > 1 || colour[1].comp->dy > 1 || colour[2].comp->dx > 1 ||
         colour[2].comp->dy > 1)));

  size_t stride = 0;
  uint8_t* pixels = sink.pixels(sink.context, outW, outH, &stride);
  if (!pixels || stride < size_t(outW) * 4) return GM_MODULE_NO_MEMORY;
  for (uint32_t y = 0; y < outH; ++y) {
    uint8_t* p = pixels + size_t(y) * stride;
    for (uint32_t x = 0; x < outW; ++x, p += 4) {
      if (colourCount == 1) {
        p[0] = p[1] = p[2] = uint8_t(Sample(colour[0], x, y, outW, outH));
      } else if (sycc) {
        const double luma = Sample(colour[0], x, y, outW, outH);
        const double cb = Sample(colour[1], x, y, outW, outH) - 128.0;
        const double cr = Sample(colour[2], x, y, outW, outH) - 128.0;
        p[0] = Clamp8(luma + 1.402 * cr);
        p[1] = Clamp8(luma - 0.344136 * cb - 0.714136 * cr);
        p[2] = Clamp8(luma + 1.772 * cb);
      } else {
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(Sample(colour[c], x, y, outW, outH));
      }
      p[3] = alpha.comp ? uint8_t(Sample(alpha, x, y, outW, outH)) : 255;
    }
  }

  if (image.icc_profile_buf && image.icc_profile_len > 0 && sink.icc_profile) {
    uint8_t* profile = sink.icc_profile(sink.context, image.icc_profile_len);
    if (profile) std::memcpy(profile, image.icc_profile_buf, image.icc_profile_len);
  }
  return GM_MODULE_OK;
}

// --------------------------------------------------------------------------
// Resolution levels

uint32_t CeilDiv(uint32_t a, uint64_t b) { return uint32_t((uint64_t(a) + b - 1) / b); }

// A side from x0 to x1 of the reference grid, in samples of a component
// taking every `step`-th position of it, at a resolution `levels` below the
// full one, as openjpeg sizes it.
uint32_t ComponentSide(uint32_t x0, uint32_t x1, uint32_t step, uint32_t levels) {
  const uint64_t reduction = uint64_t(1) << levels;
  return CeilDiv(CeilDiv(x1, step), reduction) - CeilDiv(CeilDiv(x0, step), reduction);
}

// The picture's size in samples at a resolution `levels` below the full one:
// that of its largest component, as the decoded components give it. Every
// component may be subsampled, so the reference grid's size is not it.
void PictureSize(const opj_image_t& image, uint32_t levels, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  for (uint32_t i = 0; i < image.numcomps; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    const uint32_t dx = c.dx ? c.dx : 1, dy = c.dy ? c.dy : 1;
    *width = std::max(*width, ComponentSide(image.x0, image.x1, dx, levels));
    *height = std::max(*height, ComponentSide(image.y0, image.y1, dy, levels));
  }
}

// How many resolution levels to leave out: the most that every component
// has to spare (each keeps at least its lowest level) while the larger side
// keeps at least `minSide` pixels. 0 when the codestream's levels cannot be
// read.
uint32_t LevelsToLeaveOut(opj_codec_t* codec, const opj_image_t& image, uint32_t minSide) {
  if (minSide == 0) return 0;
  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
  if (!info) return 0;
  uint32_t spare = 32;
  const opj_tccp_info_t* components = info->m_default_tile_info.tccp_info;
  if (!components || info->nbcomps == 0) spare = 0;
  for (uint32_t i = 0; components && i < info->nbcomps; ++i)
    spare =
        std::min(spare, components[i].numresolutions > 0 ? components[i].numresolutions - 1 : 0);
  opj_destroy_cstr_info(&info);
  uint32_t levels = 0;
  for (; levels < spare; ++levels) {
    uint32_t width = 0, height = 0;
    PictureSize(image, levels + 1, &width, &height);
    if (std::max(width, height) < minSide) break;
  }
  return levels;
}

// --------------------------------------------------------------------------

int Decode(const uint8_t* data, size_t size, const gm_module_limits* limits,
           const gm_module_sink* sink) {
  if (!data || !limits || !sink || !sink->pixels) return GM_MODULE_BAD_ARGUMENT;
  const bool jp2 =
      size >= sizeof kJp2Signature && std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0;
  const bool j2k =
      size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51;
  // Fewer bytes than a codestream's marker pair: cut, whatever it was.
  if (!jp2 && !j2k) return size < 4 ? GM_MODULE_CORRUPT : GM_MODULE_UNSUPPORTED;
  if (jp2 && PaletteChannels(data, size) > kMaxComponents) return GM_MODULE_UNSUPPORTED;

  MemoryReader reader{data, size, 0};
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
  if (!stream) return GM_MODULE_NO_MEMORY;
  opj_stream_set_user_data(stream.get(), &reader, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), Read);
  opj_stream_set_skip_function(stream.get(), Skip);
  opj_stream_set_seek_function(stream.get(), Seek);

  std::unique_ptr<opj_codec_t, CodecDeleter> codec(
      opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return GM_MODULE_NO_MEMORY;
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return GM_MODULE_CORRUPT;

  opj_image_t* rawImage = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &rawImage)) {
    if (rawImage) opj_image_destroy(rawImage);
    return GM_MODULE_CORRUPT;
  }
  std::unique_ptr<opj_image_t, ImageDeleter> image(rawImage);
  if (!image || image->x1 <= image->x0 || image->y1 <= image->y0) return GM_MODULE_CORRUPT;
  if (image->numcomps == 0 || image->numcomps > kMaxComponents) return GM_MODULE_UNSUPPORTED;
  const uint64_t area = uint64_t(image->x1 - image->x0) * uint64_t(image->y1 - image->y0);
  if (area > limits->max_pixels) return GM_MODULE_TOO_LARGE;

  // A picture larger than needed is decoded at a lower resolution level:
  // openjpeg then neither decodes the finer levels' code-blocks nor holds
  // their samples.
  uint32_t fullWidth = 0, fullHeight = 0;
  PictureSize(*image, 0, &fullWidth, &fullHeight);
  uint32_t levels = LevelsToLeaveOut(codec.get(), *image, limits->min_reduced_side);
  if (levels > 0 && !opj_set_decoded_resolution_factor(codec.get(), levels)) levels = 0;

  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
    return GM_MODULE_CORRUPT;
  return ToRgba(*image, *limits, *sink, levels > 0, fullWidth, fullHeight);
}

const gm_module_v1 kModule = {
    GLYPHMINT_MODULE_ABI_VERSION,
    sizeof(gm_module_v1),
    "jpeg2000",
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
