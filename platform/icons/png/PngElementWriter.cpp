#include "platform/icons/png/PngElementWriter.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/core/WorkPool.h"
#include "platform/icons/png/DeflateSliceJoin.h"

namespace glyphmint {

namespace {

// PNG layout as written here:
//
//   offset  bytes
//   0       8        signature 89 50 4E 47 0D 0A 1A 0A
//   8       4+4+13+4 IHDR: length 13, "IHDR", width, height, depth 8, colour type 6
//                    (RGBA), compression 0, filter 0, interlace 0, CRC-32
//   33      4+4+n+4  IDAT: length n, "IDAT", the zlib stream, CRC-32
//   45+n    4+4+4    IEND: length 0, "IEND", CRC-32
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kHeaderBytes = 8 + 25;
constexpr std::size_t kIdatDataOffset = kHeaderBytes + 8;
constexpr std::size_t kTrailerBytes = 4 + 12;  // IDAT CRC + IEND chunk
constexpr int kMaxSide = 32768;
constexpr int kBytesPerPixel = 4;

#if defined(__GNUC__)
#define GM_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define GM_ALWAYS_INLINE
#endif
// The filters are built twice, for AVX2 and for any x86-64, and the loader
// picks one at start. ThreadSanitizer's runtime is not ready when those
// resolvers run, so its builds keep the portable filters only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define GM_FILTER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GM_FILTER_CLONES
#endif

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// One compressor per thread, kept between calls: making one takes longer than
// compressing a small icon.
libdeflate_compressor* CompressorForLevel(int level) noexcept {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  thread_local int compressorLevel = 0;
  if (!compressor || compressorLevel != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressorLevel = compressor ? level : 0;
  }
  return compressor.get();
}

void StoreChunkCrc(std::uint8_t* chunk, std::size_t dataLength) noexcept {
  // The CRC covers the chunk type and data, not the length.
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, 4 + dataLength);
  StoreBE32(chunk + 8 + dataLength, crc);
}

void WriteChunkHeader(std::uint8_t* chunk, std::uint32_t dataLength,
                      const char (&type)[5]) noexcept {
  StoreBE32(chunk, dataLength);
  std::memcpy(chunk + 4, type, 4);
}

// What a filtered row costs, for the choice of filter.
//
// The classic measure is the sum of the filtered bytes taken as signed values,
// each made positive. On icons the count of non-zero bytes does better: their
// gradients filter to sparse ±1 left by rounding in a sea of zeros, and
// deflate pays for each of those, not for their size. Measured on a 512 icon
// with gradients at libdeflate level 7, in one piece: 37852 bytes against
// 38610 by the sum, and on a drawn logo 33828 against 34093.
GM_ALWAYS_INLINE inline unsigned SumOfMagnitudes(const std::uint8_t* bytes,
                                                 std::size_t n) noexcept {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    sum += b < 128 ? b : 256u - b;
  }
  return sum;
}

GM_ALWAYS_INLINE inline unsigned CountNonZero(const std::uint8_t* bytes, std::size_t n) noexcept {
  unsigned count = 0;
  for (std::size_t i = 0; i < n; ++i) count += bytes[i] != 0;
  return count;
}

GM_ALWAYS_INLINE inline unsigned RowCost(PngRowFilter choice, const std::uint8_t* bytes,
                                         std::size_t n) noexcept {
  return choice == PngRowFilter::kSmallestSum ? SumOfMagnitudes(bytes, n) : CountNonZero(bytes, n);
}

// The four predicting filters of a row, each in its own loop so that the
// compiler can vectorise them. `row` and `previous` point at the row and the
// row above (all zero for the first row); the first pixel has no left
// neighbour and takes 0 for it.
GM_ALWAYS_INLINE inline void FilterSub(const std::uint8_t* row, std::size_t n,
                                       std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) out[i] = row[i];
  for (std::size_t i = kBytesPerPixel; i < n; ++i)
    out[i] = std::uint8_t(row[i] - row[i - kBytesPerPixel]);
}

GM_ALWAYS_INLINE inline void FilterUp(const std::uint8_t* row, const std::uint8_t* previous,
                                      std::size_t n, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(row[i] - previous[i]);
}

GM_ALWAYS_INLINE inline void FilterAverage(const std::uint8_t* row, const std::uint8_t* previous,
                                           std::size_t n, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < kBytesPerPixel; ++i)
    out[i] = std::uint8_t(row[i] - (previous[i] >> 1));
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    out[i] = std::uint8_t(row[i] - ((unsigned(row[i - kBytesPerPixel]) + previous[i]) >> 1));
  }
}

GM_ALWAYS_INLINE inline void FilterPaeth(const std::uint8_t* row, const std::uint8_t* previous,
                                         std::size_t n, std::uint8_t* out) noexcept {
  // With no left neighbour the Paeth predictor is the byte above.
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) out[i] = std::uint8_t(row[i] - previous[i]);
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    // Branch-free form of the predictor: pa = |b - c|, pb = |a - c|,
    // pc = |a + b - 2c|; a when pa is smallest, else b when pb is, else c.
    const std::int16_t a = row[i - kBytesPerPixel], b = previous[i],
                       c = previous[i - kBytesPerPixel];
    const std::int16_t pa = std::int16_t(b > c ? b - c : c - b);
    const std::int16_t pb = std::int16_t(a > c ? a - c : c - a);
    const std::int16_t sum = std::int16_t(a + b - 2 * c);
    const std::int16_t pc = std::int16_t(sum < 0 ? -sum : sum);
    const std::int16_t predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = std::uint8_t(row[i] - predictor);
  }
}

// Filters one row and writes the filtering of least cost (the first of equals),
// preceded by its filter type byte, to `out`. `scratch` holds 4 × rowBytes. Built twice on x86-64,
// the wider vectors taken where the processor has them: filtering is a third of the writer's time.
GM_FILTER_CLONES void FilterRow(const std::uint8_t* row, const std::uint8_t* previous,
                                std::size_t rowBytes, PngRowFilter filter, std::uint8_t* scratch,
                                std::uint8_t* out) noexcept {
  switch (filter) {
    case PngRowFilter::kFewestNonZero:
    case PngRowFilter::kSmallestSum:
      break;
    case PngRowFilter::kNone:
      out[0] = 0, std::memcpy(out + 1, row, rowBytes);
      return;
    case PngRowFilter::kSub:
      out[0] = 1, FilterSub(row, rowBytes, out + 1);
      return;
    case PngRowFilter::kUp:
      out[0] = 2, FilterUp(row, previous, rowBytes, out + 1);
      return;
    case PngRowFilter::kAverage:
      out[0] = 3, FilterAverage(row, previous, rowBytes, out + 1);
      return;
    case PngRowFilter::kPaeth:
      out[0] = 4, FilterPaeth(row, previous, rowBytes, out + 1);
      return;
  }
  // A row that repeats the row above (transparent margins, flat areas)
  // filters to all zeros with Up, or already is all zeros: nothing does better,
  // and the first filter of least cost is taken as the full search would.
  if (std::memcmp(row, previous, rowBytes) == 0) {
    out[0] = CountNonZero(row, rowBytes) == 0 ? 0 : 2;
    std::memset(out + 1, 0, rowBytes);
    return;
  }
  std::uint8_t* candidates[4] = {scratch, scratch + rowBytes, scratch + 2 * rowBytes,
                                 scratch + 3 * rowBytes};
  FilterSub(row, rowBytes, candidates[0]);
  FilterUp(row, previous, rowBytes, candidates[1]);
  FilterAverage(row, previous, rowBytes, candidates[2]);
  FilterPaeth(row, previous, rowBytes, candidates[3]);

  int best = 0;
  unsigned bestCost = RowCost(filter, row, rowBytes);
  for (int f = 1; f <= 4; ++f) {
    const unsigned cost = RowCost(filter, candidates[f - 1], rowBytes);
    if (cost < bestCost) best = f, bestCost = cost;
  }
  out[0] = std::uint8_t(best);
  std::memcpy(out + 1, best == 0 ? row : candidates[best - 1], rowBytes);
}

// Copies one row of pixels into PNG order (RGBA).
void ReorderRow(const std::uint8_t* source, PixelOrder order, int width,
                std::uint8_t* out) noexcept {
  if (order == PixelOrder::kRGBA) {
    std::memcpy(out, source, std::size_t(width) * kBytesPerPixel);
    return;
  }
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = source + std::size_t(x) * 4;
    std::uint8_t* q = out + std::size_t(x) * 4;
    q[0] = p[1];
    q[1] = p[2];
    q[2] = p[3];
    q[3] = p[0];
  }
}

struct FreeDeleter {
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

// Working memory of the writer, kept between calls on a thread up to the size
// a 512 icon needs: fresh pages of a megabyte cost more to fault in than
// filtering them does. Larger requests get memory of their own.
class WorkingMemory {
 public:
  std::uint8_t* get(std::size_t size) noexcept {
    if (size <= kKeptBytes) {
      thread_local std::unique_ptr<std::uint8_t, FreeDeleter> kept;
      if (!kept) kept.reset(static_cast<std::uint8_t*>(std::malloc(kKeptBytes)));
      return kept.get();
    }
    own_.reset(static_cast<std::uint8_t*>(std::malloc(size)));
    return own_.get();
  }

 private:
  static constexpr std::size_t kKeptBytes = (512 * 4 + 1) * 512 + 6 * 512 * 4;
  std::unique_ptr<std::uint8_t, FreeDeleter> own_;
};

// Rows of the image and where their filtered form goes: one row of filtered
// data is the filter type byte and the row's bytes.
struct RowFilterJob {
  const std::uint8_t* pixels;  // null: the rows come from `source`
  const PngRowSource* source;
  PixelOrder order;
  int width;
  std::size_t bytesPerRow;
  std::size_t rowBytes;
  PngRowFilter filter;
  std::uint8_t* filtered;

  std::size_t stride() const noexcept { return rowBytes + 1; }

  // Row `y` in PNG order at `out`.
  void row(int y, std::uint8_t* out) const {
    if (pixels)
      ReorderRow(pixels + std::size_t(y) * bytesPerRow, order, width, out);
    else
      (*source)(y, out);
  }

  // Filters rows [begin, end); `rows` holds 6 × rowBytes of working memory.
  void band(int begin, int end, std::uint8_t* rows) const {
    std::uint8_t* previous = rows;
    std::uint8_t* current = previous + rowBytes;
    std::uint8_t* scratch = current + rowBytes;
    if (begin == 0)
      std::memset(previous, 0, rowBytes);
    else
      row(begin - 1, previous);
    for (int y = begin; y < end; ++y) {
      row(y, current);
      FilterRow(current, previous, rowBytes, filter, scratch, filtered + std::size_t(y) * stride());
      std::swap(previous, current);
    }
  }
};

// Filters every row, in bands of at least 64 rows on up to `threads` threads
// of the pool; a band whose working memory cannot be had is filtered with
// this thread's rows.
void FilterInBands(const RowFilterJob& job, int height, int threads, std::uint8_t* rows) {
  const int bands = std::max(1, std::min(threads, height / 64));
  const int rowsPerBand = (height + bands - 1) / bands;
  std::vector<int> leftOver(std::size_t(bands), 0);
  {
    WorkGroup group;
    for (int b = 1; b < bands; ++b) {
      const int begin = b * rowsPerBand, end = std::min(height, begin + rowsPerBand);
      if (begin >= end) break;
      group.run([&job, &leftOver, b, begin, end] {
        std::unique_ptr<std::uint8_t, FreeDeleter> bandRows(
            static_cast<std::uint8_t*>(std::malloc(6 * job.rowBytes)));
        if (bandRows)
          job.band(begin, end, bandRows.get());
        else
          leftOver[std::size_t(b)] = 1;
      });
    }
    job.band(0, std::min(height, rowsPerBand), rows);
  }
  for (int b = 1; b < bands; ++b)
    if (leftOver[std::size_t(b)])
      job.band(b * rowsPerBand, std::min(height, (b + 1) * rowsPerBand), rows);
}

// Large images are compressed in slices of whole rows, about 128 KiB of
// filtered data each, shared among the threads, and the slices joined into
// one zlib stream. A slice starts without the 32 KiB of history before it: at
// level 7 this costs 0.4 to 1.5% on 512 icons and photos (64 KiB slices cost
// 1 to 2.2%). The slicing depends on the image's size alone, so the bytes do
// not depend on the number of threads. Images of less than two slices' worth
// (smaller than 256 × 256) stay in one piece.
constexpr std::size_t kSliceBytes = 128 * 1024;

// Rows per slice; as many as the image has rows when it is not sliced.
int RowsPerSlice(std::size_t stride, int height) noexcept {
  if (stride * std::size_t(height) < 2 * kSliceBytes) return height;
  const std::size_t rows = std::max<std::size_t>(1, (kSliceBytes + stride / 2) / stride);
  return int(std::min<std::size_t>(rows, std::size_t(height)));
}

// The zlib header libdeflate writes for `level`: deflate with a 32 KiB
// window and the level's speed class, checked modulo 31.
void StoreZlibHeader(std::uint8_t* out, int level) noexcept {
  const unsigned speed = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
  unsigned header = 0x7800 | speed << 6;
  header += 31 - header % 31;
  out[0] = std::uint8_t(header >> 8);
  out[1] = std::uint8_t(header);
}

struct Slice {
  int begin = 0, end = 0;  // rows
  std::uint8_t* out = nullptr;
  std::size_t size = 0;  // 0 until compressed
  std::uint32_t adler = 1;
};

// Filters and compresses the slices of `height` rows into the zlib stream at
// `out` (`capacity` bytes), on up to `threads` threads taking the next slice
// to be done; a slice's bytes are the same on whichever thread it is done.
// Returns the stream's size, 0 on failure.
std::size_t CompressInSlices(const RowFilterJob& job, int height, int rowsPerSlice, int level,
                             int threads, std::uint8_t* rows, std::uint8_t* out,
                             std::size_t capacity) {
  const int count = (height + rowsPerSlice - 1) / rowsPerSlice;
  const std::size_t sliceCapacity =
      libdeflate_deflate_compress_bound(nullptr, std::size_t(rowsPerSlice) * job.stride()) +
      kDeflateSliceEndBytes;
  if (capacity < 6 || (capacity - 6) / sliceCapacity < std::size_t(count)) return 0;
  std::vector<Slice> slices;
  try {
    slices.resize(std::size_t(count));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    Slice& slice = slices[std::size_t(i)];
    slice.begin = i * rowsPerSlice;
    slice.end = std::min(height, slice.begin + rowsPerSlice);
    slice.out = out + 2 + std::size_t(i) * sliceCapacity;
  }

  std::atomic<int> next{0};
  auto work = [&](std::uint8_t* workRows) noexcept {
    libdeflate_compressor* compressor = CompressorForLevel(level);
    if (!compressor) return;
    for (int i = next++; i < count; i = next++) {
      Slice& slice = slices[std::size_t(i)];
      job.band(slice.begin, slice.end, workRows);
      const std::uint8_t* data = job.filtered + std::size_t(slice.begin) * job.stride();
      const std::size_t length = std::size_t(slice.end - slice.begin) * job.stride();
      std::size_t size = libdeflate_deflate_compress(compressor, data, length, slice.out,
                                                     sliceCapacity - kDeflateSliceEndBytes);
      if (size && i + 1 < count) size = EndDeflateSliceUnfinished(slice.out, size, sliceCapacity);
      slice.adler = libdeflate_adler32(1, data, length);
      slice.size = size;
    }
  };
  {
    // The helpers take slices as this thread does; one that finds no slice
    // left (this thread got there first) or no memory for its rows ends.
    WorkGroup group;
    for (int t = 1; t < std::min(threads, count); ++t) {
      group.run([&work, &job, &next, count] {
        if (next.load() >= count) return;
        std::unique_ptr<std::uint8_t, FreeDeleter> helperRows(
            static_cast<std::uint8_t*>(std::malloc(6 * job.rowBytes)));
        if (helperRows) work(helperRows.get());
      });
    }
    work(rows);
  }

  StoreZlibHeader(out, level);
  std::uint8_t* write = out + 2;
  std::uint32_t adler = 1;
  for (const Slice& slice : slices) {
    if (slice.size == 0) return 0;
    std::memmove(write, slice.out, slice.size);
    write += slice.size;
    adler = CombineAdler32(adler, slice.adler, std::size_t(slice.end - slice.begin) * job.stride());
  }
  StoreBE32(write, adler);
  return std::size_t(write + 4 - out);
}

// Either form: rows from `pixels`, or from `source` when `pixels` is null.
Handle EncodePng(const std::uint8_t* pixels, const PngRowSource* source, PixelOrder order,
                 int width, int height, std::size_t bytesPerRow, const PngWriteOptions& options) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return {};
  const std::size_t rowBytes = std::size_t(width) * kBytesPerPixel;
  if (pixels && bytesPerRow < rowBytes) return {};
  const std::size_t filteredSize = (rowBytes + 1) * std::size_t(height);
  int level = options.compressionLevel;
  if (level < 1) level = 1;
  if (level > 12) level = 12;

  // Working memory: the filtered image, then two reordered rows and the four
  // candidate filterings of a row for this thread; other threads have rows
  // of their own.
  WorkingMemory memory;
  std::uint8_t* const filtered = memory.get(filteredSize + 6 * rowBytes);
  if (!filtered) return {};
  std::uint8_t* const rows = filtered + filteredSize;
  const RowFilterJob job{pixels,  source, order, width, bytesPerRow, rowBytes, options.rowFilter,
                         filtered};
  const int threads = std::max(1, options.threads);
  const int rowsPerSlice = RowsPerSlice(job.stride(), height);

  Handle png;
  std::size_t zlibSize = 0;
  if (rowsPerSlice < height) {
    const int count = (height + rowsPerSlice - 1) / rowsPerSlice;
    const std::size_t capacity =
        6 + std::size_t(count) * (libdeflate_deflate_compress_bound(
                                      nullptr, std::size_t(rowsPerSlice) * job.stride()) +
                                  kDeflateSliceEndBytes);
    png = NewHandle(kIdatDataOffset + capacity + kTrailerBytes);
    if (!png) return {};
    zlibSize = CompressInSlices(job, height, rowsPerSlice, level, threads, rows,
                                png.data() + kIdatDataOffset, capacity);
  } else {
    FilterInBands(job, height, threads, rows);
    libdeflate_compressor* compressor = CompressorForLevel(level);
    if (!compressor) return {};
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredSize);
    png = NewHandle(kIdatDataOffset + bound + kTrailerBytes);
    if (!png) return {};
    zlibSize = libdeflate_zlib_compress(compressor, filtered, filteredSize,
                                        png.data() + kIdatDataOffset, bound);
  }
  // A chunk's length field is limited to 2^31 - 1.
  if (zlibSize == 0 || zlibSize > 0x7FFFFFFF) return {};

  std::uint8_t* out = png.data();
  std::memcpy(out, kSignature.data(), kSignature.size());
  std::uint8_t* ihdr = out + 8;
  WriteChunkHeader(ihdr, 13, "IHDR");
  StoreBE32(ihdr + 8, std::uint32_t(width));
  StoreBE32(ihdr + 12, std::uint32_t(height));
  ihdr[16] = 8;  // bits per sample
  ihdr[17] = 6;  // colour type: RGB with alpha
  ihdr[18] = 0;  // deflate
  ihdr[19] = 0;  // adaptive filtering
  ihdr[20] = 0;  // not interlaced
  StoreChunkCrc(ihdr, 13);

  std::uint8_t* idat = out + kHeaderBytes;
  WriteChunkHeader(idat, std::uint32_t(zlibSize), "IDAT");
  StoreChunkCrc(idat, zlibSize);

  std::uint8_t* iend = idat + 12 + zlibSize;
  WriteChunkHeader(iend, 0, "IEND");
  StoreChunkCrc(iend, 0);

  if (!png.resize(std::size_t(iend + 12 - out))) return {};
  return png;
}

}  // namespace

Handle EncodePngRGBA(const std::uint8_t* pixels, PixelOrder order, int width, int height,
                     std::size_t bytesPerRow, const PngWriteOptions& options) {
  if (!pixels) return {};
  return EncodePng(pixels, nullptr, order, width, height, bytesPerRow, options);
}

Handle EncodePngRows(const PngRowSource& rows, int width, int height,
                     const PngWriteOptions& options) {
  if (!rows) return {};
  return EncodePng(nullptr, &rows, PixelOrder::kRGBA, width, height, 0, options);
}

}  // namespace glyphmint
