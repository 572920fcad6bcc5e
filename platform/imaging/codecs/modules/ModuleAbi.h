/* The interface between the image loader and its decoder modules: shared
 * objects for the formats whose libraries are heavy to load (SVG, HEIC/AVIF,
 * JPEG 2000), opened with dlopen only when an input of their format arrives.
 *
 * Plain C, so that a module and the loader agree whatever compiler built each.
 * A module exports one function, `glyphmint_module_v1`, that returns a table
 * of function pointers living as long as the module is loaded (the loader
 * never unloads it). The loader checks `abi_version` and `struct_size` before
 * it uses anything else in the table.
 *
 * Ownership: every buffer belongs to the caller. A raster decoder asks the
 * caller's sink for the memory it fills, so no memory crosses the boundary in
 * the other direction. A vector document is the module's and lives until
 * `vector_close`.
 */
#ifndef GLYPHMINT_MODULE_ABI_H
#define GLYPHMINT_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLYPHMINT_MODULE_ABI_VERSION 3u
#define GLYPHMINT_MODULE_ENTRY "glyphmint_module_v1"

/* Results of module calls. */
enum {
  GM_MODULE_OK = 0,
  GM_MODULE_UNSUPPORTED = 1, /* a variant this module or its library cannot decode */
  GM_MODULE_CORRUPT = 2,     /* malformed or truncated input */
  GM_MODULE_TOO_LARGE = 3,   /* beyond the caller's limits */
  GM_MODULE_NO_MEMORY = 4,   /* memory could not be had, or the sink refused */
  GM_MODULE_BAD_ARGUMENT = 5 /* a call the interface does not allow */
};

typedef struct gm_module_limits {
  /* Largest picture, in pixels (width × height), checked from the header
   * before any pixel memory is taken. */
  uint64_t max_pixels;
  /* When non-zero, a raster module may decode the picture at a reduced size
   * (a lower resolution level) whose larger side keeps at least this many
   * pixels; it then tells the sink the picture's own size (`picture_size`)
   * before it asks for the pixels. 0: full size. */
  uint32_t min_reduced_side;
  /* A module whose library can hand over its own planes (HEIC/AVIF's
   * Y'CbCr) brings pictures of at least this many pixels to RGBA itself,
   * row by row, instead of asking the library for a whole RGBA copy. 0: the
   * module's own threshold. */
  uint64_t own_conversion_from_pixels;
} gm_module_limits;

/* Where a raster decoder puts its result. */
typedef struct gm_module_sink {
  void* context;
  /* Memory for width × height pixels of 8-bit RGBA, colour not premultiplied,
   * rows `*bytes_per_row` apart (at least width × 4). Called at most once per
   * decode; null means no (too large, or no memory). */
  uint8_t* (*pixels)(void* context, uint32_t width, uint32_t height, size_t* bytes_per_row);
  /* Memory for the `size` bytes of the picture's embedded ICC profile; null
   * means the caller does not want it. */
  uint8_t* (*icc_profile)(void* context, size_t size);
  /* The picture's own size, when the pixels are a reduced decode of it;
   * called at most once, before `pixels`. */
  void (*picture_size)(void* context, uint32_t width, uint32_t height);
  /* In place of `pixels`, for a module whose library hands over a finished
   * picture: its rows one by one, so that the caller can reduce them as they
   * come instead of holding a second copy. `begin_rows` once with the size
   * (0: not wanted, too large or no memory), then `row` for y = 0, 1, ...
   * height - 1, each width pixels of 8-bit RGBA, colour not premultiplied,
   * which the caller copies. Null when the caller takes only `pixels`. */
  int (*begin_rows)(void* context, uint32_t width, uint32_t height);
  void (*row)(void* context, uint32_t y, const uint8_t* rgba);
} gm_module_sink;

typedef struct gm_vector_document gm_vector_document;

typedef struct gm_module_v1 {
  uint32_t abi_version; /* GLYPHMINT_MODULE_ABI_VERSION */
  uint32_t struct_size; /* sizeof(gm_module_v1) */
  const char* name;     /* "svg", "heif", "jpeg2000" */

  /* Raster modules (null in a vector module): decodes the picture in
   * data[0, size) into the sink. */
  int (*decode)(const uint8_t* data, size_t size, const gm_module_limits* limits,
                const gm_module_sink* sink);

  /* Vector modules (null in a raster module). `vector_open` parses the
   * document (it keeps no pointer into `data`) and gives its logical size in
   * pixels. */
  int (*vector_open)(const uint8_t* data, size_t size, const gm_module_limits* limits,
                     gm_vector_document** document, double* width, double* height);
  /* Renders the whole document scaled into the rectangle (x, y, w, h) of a
   * `width` × `height` buffer of premultiplied 8-bit RGBA, rows top to bottom
   * `bytes_per_row` (= width × 4) apart, origin top-left. The buffer must hold
   * transparent black on entry; the rendering is drawn over it. */
  int (*vector_render)(gm_vector_document* document, uint8_t* pixels, int width, int height,
                       size_t bytes_per_row, double x, double y, double w, double h, int antialias);
  void (*vector_close)(gm_vector_document* document);
  /* Optional in a vector module: `vector_open` of the document in the open
   * file `fd`, read from its start as it is parsed, so that no copy of it is
   * held. The document takes the descriptor and closes it in
   * `vector_close` (also when the open fails). */
  int (*vector_open_file)(int fd, const gm_module_limits* limits, gm_vector_document** document,
                          double* width, double* height);
} gm_module_v1;

typedef const gm_module_v1* (*gm_module_entry)(void);

#ifdef __cplusplus
}
#endif

#endif /* GLYPHMINT_MODULE_ABI_H */
