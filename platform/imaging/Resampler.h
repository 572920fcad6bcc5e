// Our resampler: draws a bitmap scaled into a rectangle of a premultiplied RGBA
// canvas, source-over, with exact fractional placement.
//
// It is separable: each source row needed is turned into premultiplied float
// RGBA, filtered horizontally to the destination's columns, and added with its
// vertical weight into the destination rows that use it. Weights are computed
// once per destination column and once per destination row. The filter is
// chosen by the interpolation setting and widened by the reduction factor when
// shrinking, so a large reduction averages everything it covers:
//   1 (none)              box: nearest neighbour when enlarging, area average when shrinking
//   0 (default), 2 (low)  triangle (bilinear)
//   4 (medium)            Catmull-Rom bicubic
//   3 (high)              Lanczos-3
// The two filters with negative lobes would ring at edges (overshoot beside a
// step, faint lines in a transparent margin); each of their samples is
// clamped, channel by channel, to the range of the source samples under the
// destination pixel's own area, first along rows and then down columns.
// With antialiasing on, destination pixels that the rectangle covers in part
// receive that part of the drawing; with it off the rectangle is first snapped
// to whole pixels.
#pragma once

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/bitmap/Geometry.h"
#include "platform/bitmap/ImageRep.h"

namespace glyphmint {

// Draws all of `source` into `rect` (drawing units, origin at the bottom left
// of `canvas`), composited over what is there. Only the part of the rectangle
// on the canvas is computed. True when drawn, or when there is nothing to draw
// (an empty rectangle, or one off the canvas); false when the source layout
// cannot be read or working memory cannot be had (the canvas is then
// unchanged).
bool DrawBitmapInRect(const BitmapImageRep& source, const CanvasView& canvas, Rect rect,
                      unsigned interpolation, bool antialias);

// Settings for tests and benchmarks.
namespace resampler {

enum class Kernels {
  kBest,      // vector code for this processor, chosen at run time
  kPortable,  // the baseline code every x86-64 (or other) processor runs
  kPlain,     // plain C++, the baseline on other processors
};
void SetKernels(Kernels kernels);
bool HaveAvx2Kernels();

// Most threads one drawing may use; 1 draws on the calling thread only. The
// default is the number of processors, at most 8: the 512 rendition of a 1024
// picture takes 1.0 ms on 8 against 1.7 ms on 4, and more bands than that
// filter more rows twice at their edges than they gain. Drawings that read at least
// a million source pixels are split into bands of destination rows, one band
// per thread; each row is computed the same way in any band, so the result
// does not depend on the thread count.
void SetMaxThreads(int threads);
int MaxThreads();

}  // namespace resampler

}  // namespace glyphmint
