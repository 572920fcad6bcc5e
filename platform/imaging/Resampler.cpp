// The resampler's geometry, weight tables and passes; the hot loops are in
// ResamplerKernels*.cpp.
//
// Coordinates: the canvas is W × H pixels, rows top to bottom in memory, while
// drawing units put the origin at the bottom left with y upward. A rectangle
// (x, y, w, h) therefore spans canvas columns x .. x + w and canvas rows
// H - (y + h) .. H - y, all in fractional pixels.
//
// Destination pixel i (centre i + 0.5) samples the source at
// u = (i + 0.5 - left) × (source size / destination size), source pixel j
// having its centre at j + 0.5.
//
// Passes: destination rows are made top to bottom. The source rows that a
// destination row's window needs are converted to float, filtered to the
// destination's columns (four rows at a time) and kept in a ring that holds
// one window; the row is then the weighted sum of its window's rows, put over
// the canvas at once. Each source row is converted and filtered once.
#include "platform/imaging/Resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/core/WorkPool.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/ResamplerKernels.h"
#include "platform/imaging/SourceConversion.h"

namespace glyphmint {

namespace resampler {

namespace {

std::atomic<Kernels> gKernels{Kernels::kBest};

int defaultThreads() { return std::clamp(UsableCpus(), 1, 8); }

std::atomic<int> gMaxThreads{defaultThreads()};

}  // namespace

void SetKernels(Kernels kernels) { gKernels = kernels; }
bool HaveAvx2Kernels() { return Avx2Kernels() != nullptr; }
void SetMaxThreads(int threads) { gMaxThreads = std::clamp(threads, 1, 64); }
int MaxThreads() { return gMaxThreads; }

}  // namespace resampler

namespace {

using resampler::KernelSet;

// Working memory one drawing may take (weights, rows, accumulators); beyond
// it the drawing is refused rather than risk exhausting memory on a hostile
// shape such as a 2^28 × 1 bitmap.
constexpr std::uint64_t kMaxWorkingBytes = std::uint64_t(256) << 20;
// Sources from this many pixels read up are split over threads.
constexpr std::uint64_t kThreadedPixels = std::uint64_t(1) << 20;
// Taps per destination pixel come in multiples of this (the row kernels read
// taps in pairs); the weights of the extra taps are 0.
constexpr int kTapMultiple = 2;

// ---------------------------------------------------------------------------
// Filters, each a function of the distance in source pixels (after widening).

struct Filter {
  double support;
  double (*weight)(double);
  // Negative lobes: an edge makes the filter over- and undershoot (ringing),
  // which is clamped away (see footprints below).
  bool rings;
};

// Half-open on the left so that a destination centre falling exactly between
// two source pixels takes the right-hand one, and never both.
double boxWeight(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

double triangleWeight(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// Keys' cubic with a = -0.5 (Catmull-Rom).
double catmullRomWeight(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// sinc(x) × sinc(x / 3) with one sine: sin(3a) = sin(a) × (3 - 4 sin²(a)).
double lanczos3Weight(double x) {
  if (!(x > -3.0 && x < 3.0)) return 0.0;
  if (x == 0.0) return 1.0;
  const double a = x * (std::numbers::pi / 3.0);
  const double s = std::sin(a);
  return s * (3.0 - 4.0 * s * s) * s / (3.0 * a * a);
}

Filter filterFor(unsigned interpolation) {
  switch (interpolation) {
    case NSImageInterpolationNone:
      return {0.5, boxWeight, false};
    case NSImageInterpolationMedium:
      return {2.0, catmullRomWeight, true};
    case NSImageInterpolationHigh:
      return {3.0, lanczos3Weight, true};
    default:  // default, low, and values the platform does not define
      return {1.0, triangleWeight, false};
  }
}

// ---------------------------------------------------------------------------
// Buffers: 64-byte aligned, zeroed, never throwing.

template <typename T>
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  ~Buffer() { ::operator delete(data_, std::align_val_t(64)); }

  bool allocate(std::size_t count) {
    const std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 1);
    data_ = static_cast<T*>(::operator new(bytes, std::align_val_t(64), std::nothrow));
    if (data_) std::memset(static_cast<void*>(data_), 0, bytes);
    return data_ != nullptr;
  }
  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
};

// ---------------------------------------------------------------------------
// Weights along one axis.

struct AxisWeights {
  int count = 0;               // destination pixels
  int taps = 0;                // weights stored per destination pixel
  Buffer<std::int32_t> first;  // first source pixel of each window
  Buffer<std::int32_t> used;   // source pixels in each window (<= taps)
  Buffer<float> weights;       // count × taps, normalised; unused taps 0
  // For filters that ring: the source pixels under each destination pixel
  // (its footprint), a part of its window.
  Buffer<std::int32_t> footprintFirst;
  Buffer<std::int32_t> footprintUsed;
};

// The footprint of a destination pixel: the source pixels that its own area
// covers, and at least the two nearest its centre (so that an enlargement
// keeps the range of its two neighbours). A value clamped to the range of its
// footprint cannot ring: a pixel whose footprint is all margin stays exactly
// transparent, one whose footprint is all opaque stays exactly opaque, while
// across an edge, where the footprint holds both sides, the filter keeps its
// steep transition.
void computeFootprint(double areaBegin, double areaEnd, double center, int first, int used,
                      std::int32_t* footprintFirst, std::int32_t* footprintUsed) {
  const double nearest = std::floor(center - 0.5);
  double lo = std::min(std::floor(areaBegin), nearest);
  double hi = std::max(std::ceil(areaEnd), nearest + 2.0);
  lo = std::max(lo, double(first));
  hi = std::min(hi, double(first + used));
  if (!(hi > lo)) lo = first, hi = first + used;
  *footprintFirst = std::int32_t(lo);
  *footprintUsed = std::int32_t(hi - lo);
}

// Taps stored per destination pixel for a filter of `support` (already
// widened) over `sourceLength` pixels: the widest window, rounded up to the
// tap multiple.
std::uint64_t tapsFor(double support, int sourceLength) {
  const double widest = std::min(2.0 * std::ceil(support) + 1.0, double(sourceLength));
  const std::uint64_t taps = std::uint64_t(std::max(widest, 1.0));
  return (taps + kTapMultiple - 1) / kTapMultiple * kTapMultiple;
}

// Fills `axis` for destination pixels [outBegin, outEnd) of a span that starts
// at `start` and is `length` pixels long (both fractional), drawn from
// `sourceLength` source pixels.
bool computeAxis(const Filter& filter, int sourceLength, double start, double length, int outBegin,
                 int outEnd, std::uint64_t taps, AxisWeights& axis) {
  const double scale = double(sourceLength) / length;
  const double filterScale = std::max(scale, 1.0);
  const double support = filter.support * filterScale;
  axis.count = outEnd - outBegin;
  axis.taps = int(taps);
  if (!axis.first.allocate(std::size_t(axis.count)) ||
      !axis.used.allocate(std::size_t(axis.count)) ||
      !axis.weights.allocate(std::size_t(axis.count) * std::size_t(taps)))
    return false;
  if (filter.rings && (!axis.footprintFirst.allocate(std::size_t(axis.count)) ||
                       !axis.footprintUsed.allocate(std::size_t(axis.count))))
    return false;
  // The footprint of destination pixel o, once its window is known.
  auto footprint = [&](int o, double center) {
    if (!filter.rings) return;
    const double pixel = double(outBegin + o);
    const double areaBegin = (std::max(pixel, start) - start) * scale;
    const double areaEnd = (std::min(pixel + 1.0, start + length) - start) * scale;
    computeFootprint(areaBegin, areaEnd, center, axis.first[std::size_t(o)],
                     axis.used[std::size_t(o)], &axis.footprintFirst[std::size_t(o)],
                     &axis.footprintUsed[std::size_t(o)]);
  };

  const double last = double(sourceLength);
  std::vector<double> raw;
  try {
    raw.resize(std::size_t(taps));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Windows at the same offset from their centre have the same weights: with
  // a whole-number scale that is every window away from the edges.
  double previousOffset = std::numeric_limits<double>::quiet_NaN();
  int previousCount = -1;
  for (int o = 0; o < axis.count; ++o) {
    double center = (double(outBegin + o) + 0.5 - start) * scale;
    if (!std::isfinite(center))
      center = 0;  // cannot happen for finite rectangles; keeps casts defined
    double lo = std::clamp(std::floor(center - support + 0.5), 0.0, last);
    const double hi = std::clamp(std::floor(center + support + 0.5), 0.0, last);
    int n = int(std::min(hi - lo, double(taps)));
    float* w = axis.weights.get() + std::size_t(o) * taps;
    if (o > 0 && n == previousCount && lo - center == previousOffset) {
      std::memcpy(w, w - taps, std::size_t(n) * sizeof(float));
      axis.first[std::size_t(o)] = std::int32_t(lo);
      axis.used[std::size_t(o)] = n;
      footprint(o, center);
      continue;
    }
    previousOffset = lo - center;
    previousCount = n;
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      raw[std::size_t(k)] = filter.weight((lo + k - center + 0.5) / filterScale);
      sum += raw[std::size_t(k)];
    }
    if (!(sum > 1e-9)) {
      // The window missed the source (a centre beyond an edge) or its weights
      // cancel: take the nearest source pixel.
      lo = std::clamp(std::floor(center), 0.0, last - 1);
      n = 1;
      raw[0] = sum = 1.0;
      previousCount = -1;
    }
    for (int k = 0; k < n; ++k) w[k] = float(raw[std::size_t(k)] / sum);
    axis.first[std::size_t(o)] = std::int32_t(lo);
    axis.used[std::size_t(o)] = n;
    footprint(o, center);
  }
  return true;
}

// Part of [i, i + 1) that the span [begin, end) covers.
float coverage(int i, double begin, double end) {
  return float(std::clamp(std::min(double(i) + 1.0, end) - std::max(double(i), begin), 0.0, 1.0));
}

// ---------------------------------------------------------------------------
// One drawing, fully prepared before any pixel is written.

enum class SourceKind { kPremultipliedRGBA, kStraightRGBA, kRGB };

struct Plan {
  const KernelSet* kernels = nullptr;
  const std::uint8_t* pixels = nullptr;  // first source pixel read: row 0, column sourceX0
  std::ptrdiff_t bytesPerRow = 0;
  SourceKind kind = SourceKind::kPremultipliedRGBA;
  int sourceColumns = 0;  // source pixels read per row

  AxisWeights columns, rows;
  Buffer<std::int32_t> rowStart;        // columns.first relative to the first column read
  Buffer<std::int32_t> footprintStart;  // columns.footprintFirst relative to it, when clamped
  bool clamp = false;                   // the filter rings: clamp to footprints
  Buffer<float> columnCoverage, rowCoverage;

  CanvasView canvas;
  int canvasX0 = 0, canvasY0 = 0;  // canvas pixel of the first destination column / row
};

// Slots of the ring: one window, plus the rows filtered ahead with it.
int ringSlots(const Plan& plan) { return plan.rows.taps + resampler::kMaxRowsPerFilter; }

// Bytes one worker's buffers take.
std::uint64_t workspaceBytes(std::uint64_t sourceColumns, std::uint64_t columnTaps,
                             std::uint64_t columns, std::uint64_t rowTaps) {
  const std::uint64_t slots = rowTaps + resampler::kMaxRowsPerFilter;
  return resampler::kMaxRowsPerFilter * (sourceColumns + columnTaps) * 16 + slots * columns * 16 +
         columns * 16 + slots * 8 * 2;
}

// Buffers of one worker.
struct Workspace {
  Buffer<float> converted;  // kMaxRowsPerFilter source rows as float pixels, tap padding after each
  Buffer<float> ring;       // filtered rows, ringSlots of them
  Buffer<std::int32_t> held;    // the source row in each ring slot, -1 for none
  Buffer<const float*> window;  // the ring rows of one destination row's window
  Buffer<float> sum;            // one destination row
  std::size_t convertedStride = 0;

  bool allocate(const Plan& plan) {
    const std::size_t slots = std::size_t(ringSlots(plan));
    const std::size_t cols = std::size_t(plan.columns.count);
    convertedStride = (std::size_t(plan.sourceColumns) + std::size_t(plan.columns.taps)) * 4;
    if (!converted.allocate(resampler::kMaxRowsPerFilter * convertedStride) ||
        !ring.allocate(slots * cols * 4) || !held.allocate(slots) ||
        !window.allocate(std::size_t(plan.rows.taps)) || !sum.allocate(cols * 4))
      return false;
    std::fill_n(held.get(), slots, -1);
    return true;
  }
};

void convertRow(const Plan& plan, int sourceRow, float* out) {
  const std::uint8_t* in = plan.pixels + std::ptrdiff_t(sourceRow) * plan.bytesPerRow;
  switch (plan.kind) {
    case SourceKind::kPremultipliedRGBA:
      return plan.kernels->convertPremultipliedRGBA(in, plan.sourceColumns, out);
    case SourceKind::kStraightRGBA:
      return plan.kernels->convertStraightRGBA(in, plan.sourceColumns, out);
    case SourceKind::kRGB:
      return plan.kernels->convertRGB(in, plan.sourceColumns, out);
  }
}

// Destination rows [begin, end) (indices into plan.rows).
void renderRows(const Plan& plan, Workspace& work, int begin, int end) {
  const AxisWeights& rows = plan.rows;
  const int slots = ringSlots(plan);
  const std::size_t rowFloats = std::size_t(plan.columns.count) * 4;
  auto slotOf = [&](int sourceRow) { return std::size_t(sourceRow % slots); };
  auto ringRow = [&](int sourceRow) { return work.ring.get() + slotOf(sourceRow) * rowFloats; };

  // Rows filtered ahead must not pass the last row this band reads.
  int sourceEnd = 0;
  for (int b = begin; b < end; ++b)
    sourceEnd = std::max(sourceEnd, int(rows.first[std::size_t(b)] + rows.used[std::size_t(b)]));

  for (int b = begin; b < end; ++b) {
    const int first = rows.first[std::size_t(b)];
    const int used = rows.used[std::size_t(b)];
    // Rows [first, first + slots) have distinct slots, so filling the window
    // (and up to kMaxRowsPerFilter - 1 rows past it) never evicts a row of it.
    for (int r = first; r < first + used; ++r) {
      if (work.held[slotOf(r)] == r) continue;
      const float* in[resampler::kMaxRowsPerFilter];
      float* out[resampler::kMaxRowsPerFilter];
      int count = 0;
      for (int q = r; q < std::min(r + resampler::kMaxRowsPerFilter, sourceEnd); ++q) {
        if (work.held[slotOf(q)] == q) break;
        float* converted = work.converted.get() + std::size_t(count) * work.convertedStride;
        convertRow(plan, q, converted);
        in[count] = converted;
        out[count] = ringRow(q);
        work.held[slotOf(q)] = q;
        ++count;
      }
      plan.kernels->filterRows(in, count, plan.rowStart.get(), plan.columns.weights.get(),
                               plan.columns.count, plan.columns.taps, out);
      if (plan.clamp) {
        for (int c = 0; c < count; ++c)
          plan.kernels->clampColumns(in[c], plan.footprintStart.get(),
                                     plan.columns.footprintUsed.get(), plan.columns.count, out[c]);
      }
    }
    for (int k = 0; k < used; ++k) work.window[std::size_t(k)] = ringRow(first + k);
    plan.kernels->sumRows(work.window.get(),
                          rows.weights.get() + std::size_t(b) * std::size_t(rows.taps), used,
                          rowFloats, work.sum.get());
    if (plan.clamp) {
      const int from = rows.footprintFirst[std::size_t(b)] - first;
      plan.kernels->clampToRows(work.window.get() + from, rows.footprintUsed[std::size_t(b)],
                                rowFloats, work.sum.get());
    }

    std::uint8_t* dst = plan.canvas.pixels +
                        std::ptrdiff_t(plan.canvasY0 + b) * plan.canvas.bytesPerRow +
                        std::ptrdiff_t(plan.canvasX0) * 4;
    plan.kernels->composite(work.sum.get(), plan.columnCoverage.get(),
                            plan.rowCoverage[std::size_t(b)], plan.columns.count, dst);
  }
}

// A rectangle edge in drawing units, snapped to a whole pixel when
// antialiasing is off.
double edge(double coordinate, bool antialias) {
  return antialias ? coordinate : std::floor(coordinate + 0.5);
}

}  // namespace

bool DrawBitmapInRect(const BitmapImageRep& bitmap, const CanvasView& canvas, Rect rect,
                      unsigned interpolation, bool antialias) {
  if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0) return false;
  if (bitmap.pixelsWide() <= 0 || bitmap.pixelsHigh() <= 0 || !bitmap.bitmapData()) return true;

  // The destination in canvas pixels, rows counted from the top. Edges are
  // snapped in drawing units, so halves round up there.
  const double left = edge(rect.x, antialias);
  const double right = edge(double(rect.x) + double(rect.width), antialias);
  const double top = double(canvas.height) - edge(double(rect.y) + double(rect.height), antialias);
  const double bottom = double(canvas.height) - edge(rect.y, antialias);
  if (!(right > left) || !(bottom > top) || !std::isfinite(right - left) ||
      !std::isfinite(bottom - top))
    return true;

  // Only destination pixels on the canvas that the rectangle touches.
  const int x0 = int(std::clamp(std::floor(left), 0.0, double(canvas.width)));
  const int x1 = int(std::clamp(std::ceil(right), 0.0, double(canvas.width)));
  const int y0 = int(std::clamp(std::floor(top), 0.0, double(canvas.height)));
  const int y1 = int(std::clamp(std::ceil(bottom), 0.0, double(canvas.height)));
  if (x0 >= x1 || y0 >= y1) return true;

  // Layouts other than 8-bit RGBA / RGB are converted first. So is a bitmap
  // whose pixels are the canvas's own (a copy of a canvas representation
  // drawn onto that canvas): rows are read after earlier rows were written.
  const std::uint8_t* bitmapBegin = bitmap.planeData(0);
  const std::uint8_t* bitmapEnd =
      bitmapBegin + bitmap.planeSize() * std::size_t(bitmap.numberOfPlanes());
  const std::uint8_t* canvasEnd =
      canvas.pixels + std::ptrdiff_t(canvas.height) * canvas.bytesPerRow;
  const bool sharesCanvas =
      std::less<>()(bitmapBegin, canvasEnd) && std::less<>()(canvas.pixels, bitmapEnd);
  std::shared_ptr<BitmapImageRep> converted;
  const BitmapImageRep* source = &bitmap;
  if (sharesCanvas || !(bitmap.isRGBA8() || bitmap.isRGB8())) {
    converted = ConvertToRGBA8(bitmap);
    if (!converted) return false;
    source = converted.get();
  }
  const SourceKind kind = source->isRGB8()            ? SourceKind::kRGB
                          : source->isPremultiplied() ? SourceKind::kPremultipliedRGBA
                                                      : SourceKind::kStraightRGBA;
  const int sourceWidth = source->pixelsWide();
  const int sourceHeight = source->pixelsHigh();

  Plan plan;
  switch (resampler::gKernels.load()) {
    case resampler::Kernels::kBest:
      plan.kernels = resampler::Avx2Kernels();
      if (!plan.kernels) plan.kernels = &resampler::PortableKernels();
      break;
    case resampler::Kernels::kPortable:
      plan.kernels = &resampler::PortableKernels();
      break;
    case resampler::Kernels::kPlain:
      plan.kernels = &resampler::PlainKernels();
      break;
  }
  plan.canvas = canvas;
  plan.canvasX0 = x0;
  plan.canvasY0 = y0;
  plan.kind = kind;

  // Refuse shapes whose weight tables or buffers would be unreasonably large.
  const Filter filter = filterFor(interpolation);
  const std::uint64_t columnTaps =
      tapsFor(filter.support * std::max(sourceWidth / (right - left), 1.0), sourceWidth);
  const std::uint64_t rowTaps =
      tapsFor(filter.support * std::max(sourceHeight / (bottom - top), 1.0), sourceHeight);
  const std::uint64_t cols = std::uint64_t(x1 - x0), outRows = std::uint64_t(y1 - y0);
  const std::uint64_t fixedBytes = (cols * columnTaps + outRows * rowTaps) * 4 +
                                   (cols + outRows) * 28 +  // windows, footprints, coverage
                                   std::max(columnTaps, rowTaps) * 8;  // raw weights of one window
  if (fixedBytes + workspaceBytes(std::uint64_t(sourceWidth), columnTaps, cols, rowTaps) >
      kMaxWorkingBytes)
    return false;

  if (!computeAxis(filter, sourceWidth, left, right - left, x0, x1, columnTaps, plan.columns) ||
      !computeAxis(filter, sourceHeight, top, bottom - top, y0, y1, rowTaps, plan.rows))
    return false;

  // Source columns read: the union of all column windows.
  int sourceX0 = sourceWidth, sourceX1 = 0;
  for (int i = 0; i < plan.columns.count; ++i) {
    sourceX0 = std::min(sourceX0, int(plan.columns.first[std::size_t(i)]));
    sourceX1 = std::max(
        sourceX1, int(plan.columns.first[std::size_t(i)] + plan.columns.used[std::size_t(i)]));
  }
  plan.sourceColumns = sourceX1 - sourceX0;
  const int bytesPerPixel = kind == SourceKind::kRGB ? 3 : 4;
  plan.pixels = source->bitmapData() + std::size_t(sourceX0) * std::size_t(bytesPerPixel);
  plan.bytesPerRow = source->bytesPerRow();

  plan.clamp = filter.rings;
  if (!plan.rowStart.allocate(cols) || !plan.columnCoverage.allocate(cols) ||
      !plan.rowCoverage.allocate(outRows) || (plan.clamp && !plan.footprintStart.allocate(cols)))
    return false;
  for (std::size_t i = 0; i < cols; ++i) {
    plan.rowStart[i] = plan.columns.first[i] - sourceX0;
    if (plan.clamp) plan.footprintStart[i] = plan.columns.footprintFirst[i] - sourceX0;
    plan.columnCoverage[i] = coverage(x0 + int(i), left, right);
  }
  for (std::size_t b = 0; b < outRows; ++b)
    plan.rowCoverage[b] = coverage(y0 + int(b), top, bottom);

  // Bands of destination rows, one per thread; every buffer is had before the
  // first pixel is written, so a refusal leaves the canvas unchanged.
  const std::uint64_t pixelsRead = std::uint64_t(plan.sourceColumns) * std::uint64_t(sourceHeight);
  int threads = pixelsRead >= kThreadedPixels ? resampler::MaxThreads() : 1;
  threads = int(
      std::min<std::uint64_t>(std::uint64_t(threads), std::max<std::uint64_t>(outRows / 16, 1)));
  const std::uint64_t rowsPerThread =
      (outRows + std::uint64_t(threads) - 1) / std::uint64_t(threads);
  const std::uint64_t workBytes =
      workspaceBytes(std::uint64_t(plan.sourceColumns), columnTaps, cols, rowTaps);
  if (fixedBytes + std::uint64_t(threads) * workBytes > kMaxWorkingBytes) threads = 1;

  std::vector<Workspace> workspaces;
  try {
    workspaces.resize(std::size_t(threads));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (auto& work : workspaces)
    if (!work.allocate(plan)) return false;

  if (threads == 1) {
    renderRows(plan, workspaces[0], 0, int(outRows));
    return true;
  }
  // Each band on the pool; a band the pool cannot take is drawn here. A
  // band's rows depend on the plan alone, so the canvas is the same on any
  // number of threads.
  WorkGroup group;
  for (int t = 1; t < threads; ++t) {
    const int begin = int(std::uint64_t(t) * rowsPerThread);
    const int end = int(std::min(outRows, std::uint64_t(t + 1) * rowsPerThread));
    if (begin >= end) break;
    Workspace& work = workspaces[std::size_t(t)];
    group.run([&plan, &work, begin, end] { renderRows(plan, work, begin, end); });
  }
  renderRows(plan, workspaces[0], 0, int(std::min(outRows, rowsPerThread)));
  group.wait();
  return true;
}

}  // namespace glyphmint
