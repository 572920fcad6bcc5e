// The SVG decoder module: librsvg parses the document once and renders it
// with cairo at whatever size it is drawn, so every icon size is sharp.
//
// The document is read from memory or from an open file as a stream, with no
// base file or URI, so librsvg has nothing to resolve references against:
// files and URLs named in the document are never opened (only inline data:
// URLs are drawn). librsvg's own XML and element-count limits stay on.
#include <cairo.h>
#include <gio/gunixinputstream.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/imaging/codecs/modules/ModuleAbi.h"

namespace {

// cairo's largest image surface side.
constexpr int kMaxSurfaceSide = 32767;

struct Document {
  RsvgHandle* handle = nullptr;
  double width = 0;
  double height = 0;
  // For drawing without antialiasing: the document's bytes (or the file
  // they are read from again), and a second handle parsed from them on
  // first use with kAliasedStyle set (librsvg keeps every stylesheet it is
  // given, so one handle cannot switch back).
  std::vector<uint8_t> source;
  int file = -1;
  RsvgHandle* aliasedHandle = nullptr;
};

// A handle parsed from the whole of the open file `fd`, as it is read.
RsvgHandle* HandleFromFile(int fd, GError** error) {
  if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  GInputStream* stream = g_unix_input_stream_new(fd, FALSE);
  if (!stream) return nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, error);
  g_object_unref(stream);
  return handle;
}

// librsvg chooses antialiasing per shape from `shape-rendering` and
// `text-rendering`, whatever the cairo context says; this user stylesheet wins
// over the document's own styles.
constexpr char kAliasedStyle[] =
    "* { shape-rendering: crispEdges !important; text-rendering: optimizeSpeed !important; }";

RsvgHandle* AliasedHandle(Document* doc) {
  if (doc->aliasedHandle || (doc->source.empty() && doc->file < 0)) return doc->aliasedHandle;
  GError* error = nullptr;
  RsvgHandle* handle =
      doc->file >= 0 ? HandleFromFile(doc->file, &error)
                     : rsvg_handle_new_from_data(doc->source.data(), doc->source.size(), &error);
  if (error) g_error_free(error);
  if (!handle) return nullptr;
  rsvg_handle_set_dpi(handle, 96);
  error = nullptr;
  const gboolean styled = rsvg_handle_set_stylesheet(
      handle, reinterpret_cast<const guint8*>(kAliasedStyle), sizeof kAliasedStyle - 1, &error);
  if (error) g_error_free(error);
  if (!styled) {
    g_object_unref(handle);
    return nullptr;
  }
  doc->aliasedHandle = handle;
  return handle;
}

// Pixels per unit at 96 dots per inch, the resolution of CSS pixels.
bool PixelsPerUnit(RsvgUnit unit, double* factor) {
  switch (unit) {
    case RSVG_UNIT_PX:
      *factor = 1;
      return true;
    case RSVG_UNIT_IN:
      *factor = 96;
      return true;
    case RSVG_UNIT_CM:
      *factor = 96 / 2.54;
      return true;
    case RSVG_UNIT_MM:
      *factor = 96 / 25.4;
      return true;
    case RSVG_UNIT_PT:
      *factor = 96.0 / 72;
      return true;
    case RSVG_UNIT_PC:
      *factor = 96.0 / 6;
      return true;
    default:
      return false;  // percentages and font-relative units
  }
}

bool Usable(double side) { return std::isfinite(side) && side > 0; }

// The document's size in pixels: its width and height when both are absolute
// lengths; else the viewBox, scaled to one absolute side if there is one.
bool LogicalSize(RsvgHandle* handle, double* width, double* height) {
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) && Usable(w) && Usable(h)) {
    *width = w;
    *height = h;
    return true;
  }
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength widthLength{}, heightLength{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &widthLength, &hasHeight, &heightLength,
                                       &hasViewBox, &viewBox);
  if (!hasViewBox || !Usable(viewBox.width) || !Usable(viewBox.height)) return false;
  const double aspect = viewBox.height / viewBox.width;
  double factor = 0;
  if (hasWidth && PixelsPerUnit(widthLength.unit, &factor)) {
    w = widthLength.length * factor;
    h = w * aspect;
  } else if (hasHeight && PixelsPerUnit(heightLength.unit, &factor)) {
    h = heightLength.length * factor;
    w = h / aspect;
  } else {
    w = viewBox.width;
    h = viewBox.height;
  }
  if (!Usable(w) || !Usable(h)) return false;
  *width = w;
  *height = h;
  return true;
}

// The document of `handle` (parsed from `data` of `size` bytes, or from the
// open file `fd`, which it then takes) checked and kept.
int OpenParsed(RsvgHandle* handle, const uint8_t* data, size_t size, int fd,
               const gm_module_limits* limits, gm_vector_document** document, double* width,
               double* height);

int VectorOpen(const uint8_t* data, size_t size, const gm_module_limits* limits,
               gm_vector_document** document, double* width, double* height) {
  if (!data || !limits || !document || !width || !height) return GM_MODULE_BAD_ARGUMENT;
  *document = nullptr;
  if (size == 0 || size > size_t(G_MAXSSIZE)) return GM_MODULE_CORRUPT;

  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(data, gsize(size), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return GM_MODULE_CORRUPT;
  }
  return OpenParsed(handle, data, size, -1, limits, document, width, height);
}

int VectorOpenFile(int fd, const gm_module_limits* limits, gm_vector_document** document,
                   double* width, double* height) {
  if (fd < 0 || !limits || !document || !width || !height) {
    if (fd >= 0) close(fd);
    return GM_MODULE_BAD_ARGUMENT;
  }
  *document = nullptr;
  GError* error = nullptr;
  RsvgHandle* handle = HandleFromFile(fd, &error);
  if (!handle) {
    if (error) g_error_free(error);
    close(fd);
    return GM_MODULE_CORRUPT;
  }
  return OpenParsed(handle, nullptr, 0, fd, limits, document, width, height);
}

int OpenParsed(RsvgHandle* handle, const uint8_t* data, size_t size, int fd,
               const gm_module_limits* limits, gm_vector_document** document, double* width,
               double* height) {
  // Whatever the outcome, a file given is the document's or closed here.
  auto refuse = [&](int result) {
    g_object_unref(handle);
    if (fd >= 0) close(fd);
    return result;
  };
  rsvg_handle_set_dpi(handle, 96);

  double w = 0, h = 0;
  if (!LogicalSize(handle, &w, &h)) return refuse(GM_MODULE_UNSUPPORTED);
  // A document larger than the pixel limit at one pixel per unit is refused
  // like a bitmap of that size would be.
  if (w * h > double(limits->max_pixels)) return refuse(GM_MODULE_TOO_LARGE);

  auto* doc = new (std::nothrow) Document;
  if (!doc) return refuse(GM_MODULE_NO_MEMORY);
  try {
    if (data) doc->source.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    delete doc;
    return refuse(GM_MODULE_NO_MEMORY);
  }
  doc->file = fd;
  doc->handle = handle;
  doc->width = w;
  doc->height = h;
  *document = reinterpret_cast<gm_vector_document*>(doc);
  *width = w;
  *height = h;
  return GM_MODULE_OK;
}

// cairo's ARGB32 is one native-endian 32-bit word per pixel, premultiplied;
// the caller wants the bytes R, G, B, A.
void NativeArgbToRgba(uint8_t* pixels, int width, int height, size_t bytesPerRow) {
  for (int y = 0; y < height; ++y) {
    uint8_t* p = pixels + size_t(y) * bytesPerRow;
    for (int x = 0; x < width; ++x, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      p[0] = uint8_t(v >> 16);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v);
      p[3] = uint8_t(v >> 24);
    }
  }
}

int VectorRender(gm_vector_document* document, uint8_t* pixels, int width, int height,
                 size_t bytesPerRow, double x, double y, double w, double h, int antialias) {
  auto* doc = reinterpret_cast<Document*>(document);
  if (!doc || !pixels) return GM_MODULE_BAD_ARGUMENT;
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
    return GM_MODULE_BAD_ARGUMENT;
  if (bytesPerRow != size_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)))
    return GM_MODULE_BAD_ARGUMENT;
  if (!std::isfinite(x) || !std::isfinite(y) || !Usable(w) || !Usable(h))
    return GM_MODULE_BAD_ARGUMENT;

  RsvgHandle* handle = antialias ? doc->handle : AliasedHandle(doc);
  if (!handle) return GM_MODULE_CORRUPT;

  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width,
                                                                 height, int(bytesPerRow));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return GM_MODULE_NO_MEMORY;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // Map the document's own size onto the rectangle, as a bitmap of that size
  // would be stretched into it.
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / doc->width, h / doc->height);
  const RsvgRectangle viewport = {0, 0, doc->width, doc->height};
  GError* error = nullptr;
  const gboolean rendered = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  const bool drawn = rendered && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (!drawn) return GM_MODULE_CORRUPT;
  NativeArgbToRgba(pixels, width, height, bytesPerRow);
  return GM_MODULE_OK;
}

void VectorClose(gm_vector_document* document) {
  auto* doc = reinterpret_cast<Document*>(document);
  if (!doc) return;
  if (doc->handle) g_object_unref(doc->handle);
  if (doc->aliasedHandle) g_object_unref(doc->aliasedHandle);
  if (doc->file >= 0) close(doc->file);
  delete doc;
}

const gm_module_v1 kModule = {
    GLYPHMINT_MODULE_ABI_VERSION,
    sizeof(gm_module_v1),
    "svg",
    nullptr,
    VectorOpen,
    VectorRender,
    VectorClose,
    VectorOpenFile,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const gm_module_v1* glyphmint_module_v1(void) {
  return &kModule;
}
