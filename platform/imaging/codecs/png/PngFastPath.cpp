// The PNG fast path. One pass over the chunks checks the structure and every
// CRC and decides whether the file is ours. A small image's IDAT data (joined
// when it spans several chunks) is inflated by libdeflate into a buffer of
// exactly the filtered image's size, and each row is unfiltered straight into
// the output bitmap or the reducer. A large one is inflated from the chunks a
// band of rows at a time (IdatInflater.h), on a thread of its own, while the
// bands before are unfiltered: the two overlap, and memory for the filtered
// image stays a few bands.
//
// The file is left to libpng whenever libpng could see it differently: colour
// chunks other than sRGB (with or without a gAMA that says sRGB), transparency,
// chunks out of order or over libpng's size limit, and a zlib stream that does
// not decode to exactly the image or does not end at the last IDAT byte
// (libpng reads some of those and refuses others). Only failures that libpng
// refuses as well are refused here.

#include "platform/imaging/codecs/png/PngFastPath.h"

#include <libdeflate.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/MacTypes.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/core/HeldTerminationSignals.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/png/IdatInflater.h"
#include "platform/imaging/codecs/png/PngUnfilter.h"
#include "platform/memory/LargeBlock.h"

namespace glyphmint::codecs {
namespace {

// PNG lengths, widths and heights are 31-bit numbers.
constexpr std::uint32_t kMaxUint31 = 0x7FFFFFFF;
// The libpng path's limit on a chunk other than IDAT (PngDecoder.cpp).
constexpr std::uint32_t kMaxChunkBytes = std::uint32_t(16) << 20;
// The inflated image is given back in steps of this many bytes (huge pages).
constexpr std::size_t kDiscardStep = std::size_t(2) << 20;
// Filtered images of this size or more are streamed (a 1448 × 1448 RGBA
// image and up); below, the whole-buffer inflate's memory is small and no
// thread is worth starting.
constexpr std::size_t kMinStreamedBytes = std::size_t(8) << 20;
// On a single core, filtered images of this size or less are streamed only
// when compressed at least this many times to one (icons of smooth shapes
// are near 100, photographs near 4).
constexpr std::size_t kMaxWholeOnOneCore = std::size_t(128) << 20;
constexpr std::uint64_t kMinRatioStreamedOnOneCore = 16;
// A streamed decode inflates bands of about this many bytes (whole rows).
constexpr std::size_t kStreamBand = std::size_t(512) << 10;
// gAMA's value for sRGB: 1 / 2.2 in units of 1 / 100000.
constexpr std::uint32_t kSrgbGamma = 45455;

constexpr std::uint32_t kIHDR = fourCC("IHDR");
constexpr std::uint32_t kIDAT = fourCC("IDAT");
constexpr std::uint32_t kIEND = fourCC("IEND");
constexpr std::uint32_t kSRGB = fourCC("sRGB");
constexpr std::uint32_t kGAMA = fourCC("gAMA");
constexpr std::uint32_t kCHRM = fourCC("cHRM");
constexpr std::uint32_t kICCP = fourCC("iCCP");
constexpr std::uint32_t kTRNS = fourCC("tRNS");

enum class Outcome {
  kDecode,    // ours, and decodable so far
  kRefuse,    // broken in a way libpng refuses too
  kTooLarge,  // over the pixel limit, which libpng refuses too
  kPass,      // for libpng to decide
};

// What the chunk pass found.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::size_t rowBytes = 0;   // a filtered row: filter byte and samples
  std::size_t firstIdat = 0;  // offset of the first IDAT chunk; the run is unbroken
  std::uint64_t idatBytes = 0;
  std::uint64_t idatChunks = 0;
};

bool IsChunkName(const std::uint8_t* name) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

Outcome ReadHeader(const std::uint8_t* ihdr, const DecodeLimits& limits, Layout& layout) {
  const std::uint32_t width = LoadBE32(ihdr);
  const std::uint32_t height = LoadBE32(ihdr + 4);
  const int bitDepth = ihdr[8], colourType = ihdr[9];
  const int compression = ihdr[10], filterMethod = ihdr[11], interlace = ihdr[12];
  if (width == 0 || height == 0 || width > kMaxUint31 || height > kMaxUint31) return Outcome::kPass;
  if (bitDepth != 8 || compression != 0 || filterMethod != 0 || interlace != 0)
    return Outcome::kPass;
  switch (colourType) {
    case 0:
      layout.channels = 1;
      break;
    case 2:
      layout.channels = 3;
      break;
    case 4:
      layout.channels = 2;
      break;
    case 6:
      layout.channels = 4;
      break;
    default:
      return Outcome::kPass;
  }
  if (SizeStatus(width, height, limits) != DecodeStatus::kOk) return Outcome::kTooLarge;
  layout.width = width;
  layout.height = height;
  layout.rowBytes = 1 + std::size_t(width) * std::size_t(layout.channels);
  return Outcome::kDecode;
}

// Walks the chunks from the signature to IEND, bounds-checking each and
// checking its CRC.
Outcome Truncated(std::size_t size) {
  SetLastError(kFailureTruncated, "PNG data truncated at byte " + std::to_string(size));
  return Outcome::kRefuse;
}
Outcome BadCrc(const std::uint8_t* name) {
  SetLastError(kFailureDamaged, "damaged PNG data: CRC error in the " +
                                    std::string(reinterpret_cast<const char*>(name), 4) + " chunk");
  return Outcome::kRefuse;
}

Outcome ReadLayout(Bytes bytes, const DecodeLimits& limits, Layout& layout) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
    return Outcome::kPass;

  bool seenIdat = false, afterIdat = false, seenSrgb = false, seenGamma = false;
  std::size_t pos = sizeof kSignature;
  for (bool first = true;; first = false) {
    // libpng reads every chunk up to IEND: a file cut short anywhere is refused.
    if (size - pos < 8) return Truncated(size);
    const std::uint32_t length = LoadBE32(data + pos);
    const std::uint32_t type = LoadBE32(data + pos + 4);
    if (length > kMaxUint31 || !IsChunkName(data + pos + 4)) return Outcome::kPass;
    if (size - pos - 8 < std::uint64_t(length) + 4) return Truncated(size);
    const std::uint8_t* body = data + pos + 8;
    const bool crcMatches =
        libdeflate_crc32(0, data + pos + 4, std::size_t(length) + 4) == LoadBE32(body + length);
    const bool critical = !(data[pos + 4] & 0x20);

    if (first) {
      if (type != kIHDR || length != 13) return Outcome::kPass;
      if (!crcMatches) return BadCrc(data + pos + 4);
      const Outcome header = ReadHeader(body, limits, layout);
      if (header != Outcome::kDecode) return header;
    } else if (type == kIDAT) {
      if (afterIdat) return Outcome::kPass;
      if (!crcMatches) return BadCrc(data + pos + 4);
      // libpng allows an IDAT up to about the image's size, at least the
      // limit of other chunks.
      if (length >
          std::max<std::uint64_t>(kMaxChunkBytes, std::uint64_t(layout.rowBytes) * layout.height))
        return Outcome::kPass;
      if (!seenIdat) layout.firstIdat = pos;
      seenIdat = true;
      layout.idatBytes += length;
      ++layout.idatChunks;
    } else if (type == kIEND) {
      if (!seenIdat || length != 0) return Outcome::kPass;
      if (!crcMatches) return BadCrc(data + pos + 4);
      break;
    } else {
      afterIdat = seenIdat;
      // Other critical chunks (PLTE among them) and damaged or oversized
      // ancillary ones: libpng's rules for those are its own.
      if (critical || !crcMatches || length > kMaxChunkBytes) return Outcome::kPass;
      if (type == kSRGB) {
        if (seenIdat || seenSrgb || length != 1 || body[0] > 3) return Outcome::kPass;
        seenSrgb = true;
      } else if (type == kGAMA) {
        if (seenIdat || seenGamma || length != 4 || LoadBE32(body) != kSrgbGamma)
          return Outcome::kPass;
        seenGamma = true;
      } else if (type == kCHRM || type == kICCP || type == kTRNS) {
        return Outcome::kPass;
      }
      // Anything else (text, pHYs, tIME, private chunks) has no bearing on
      // the pixels.
    }
    pos += 12 + std::size_t(length);
  }
  // A gAMA without sRGB: the libpng path decides whether it needs correcting.
  if (seenGamma && !seenSrgb) return Outcome::kPass;
  return Outcome::kDecode;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The first byte of the zlib stream (IDAT chunks may be empty), or -1.
int FirstStreamByte(Bytes bytes, const Layout& layout) {
  std::size_t pos = layout.firstIdat;
  for (std::uint64_t i = 0; i < layout.idatChunks; ++i) {
    const std::size_t length = LoadBE32(bytes.data() + pos);
    if (length) return bytes[pos + 8];
    pos += 12 + length;
  }
  return -1;
}

// zlib honours the window a stream declares and libdeflate does not: only
// streams declaring the full 32 KiB window decode the same in both.
bool DeclaresFullWindow(Bytes bytes, const Layout& layout) {
  return layout.idatBytes >= 2 && FirstStreamByte(bytes, layout) == 0x78;
}

// Inflates the joined IDAT data into `raw` (layout.height × layout.rowBytes
// bytes). False unless the zlib stream decodes to exactly that many bytes and
// ends at the last IDAT byte.
bool Inflate(Bytes bytes, const Layout& layout, std::uint8_t* raw, std::size_t rawSize) {
  const std::uint8_t* data = bytes.data();
  const std::uint8_t* stream = data + layout.firstIdat + 8;
  const std::size_t streamBytes = std::size_t(layout.idatBytes);
  LargeBuffer joined;
  if (layout.idatChunks > 1) {
    joined = LargeBuffer(streamBytes);
    if (!joined) return false;
    // The chunks were checked: IDATs one after another until the total.
    std::size_t pos = layout.firstIdat, copied = 0;
    while (copied < streamBytes) {
      const std::size_t length = LoadBE32(data + pos);
      std::memcpy(joined.data() + copied, data + pos + 8, length);
      copied += length;
      pos += 12 + length;
    }
    stream = joined.data();
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  std::size_t inUsed = 0, outUsed = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      decompressor.get(), stream, streamBytes, raw, rawSize, &inUsed, &outUsed);
  return result == LIBDEFLATE_SUCCESS && inUsed == streamBytes && outUsed == rawSize;
}

// Grey (1 channel) or grey + alpha (2) samples, already unfiltered, as RGBA.
void ExpandGrey(const std::uint8_t* in, std::uint8_t* rgba, std::size_t width, int channels) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t grey = in[x * std::size_t(channels)];
    rgba[x * 4] = rgba[x * 4 + 1] = rgba[x * 4 + 2] = grey;
    rgba[x * 4 + 3] = channels == 2 ? in[x * 2 + 1] : 255;
  }
}

// Bands of filtered rows handed from the thread that inflates them to the one
// that unfilters and reduces them, in a ring of a few; the two together take
// about as long as the slower alone (on icons, the unfiltering).
class BandRing {
 public:
  static constexpr std::size_t kSlots = 4;

  // Each slot holds a band and, before it, room for the row above it.
  BandRing(std::size_t bandRows, std::size_t rowBytes)
      : rowBytes_(rowBytes),
        slotBytes_((bandRows + 1) * rowBytes),
        rows_(new (std::nothrow) std::uint8_t[kSlots * slotBytes_]) {}
  explicit operator bool() const { return rows_ != nullptr; }
  // The first row of `band`'s slot.
  std::uint8_t* slot(std::size_t band) {
    return rows_.get() + band % kSlots * slotBytes_ + rowBytes_;
  }

  // Inflating side: waits for the slot of `band`; false when the other side
  // has stopped.
  bool waitForRoom(std::size_t band) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || band < used_ + kSlots; });
    return !stopped_;
  }
  // Inflating side: the next band is in its slot; or (`last`) no band
  // follows, and `endedExactly` says whether the stream ended where the image
  // does, its checksum right.
  void filled() {
    update([&] { ++filled_; });
  }
  void finished(bool endedExactly) {
    update([&] { done_ = true, endedExactly_ = endedExactly; });
  }

  // Unfiltering side: waits for `band`; false when the stream gave out first.
  bool waitForBand(std::size_t band) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return band < filled_ || done_; });
    return band < filled_;
  }
  void used() {
    update([&] { ++used_; });
  }
  // Unfiltering side: true when the stream ended exactly; waits for the end.
  bool endedExactly() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return endedExactly_;
  }
  void stop() {
    update([&] { stopped_ = true; });
  }

 private:
  template <typename Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  const std::size_t rowBytes_, slotBytes_;
  std::unique_ptr<std::uint8_t[]> rows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0, used_ = 0;
  bool done_ = false, endedExactly_ = false, stopped_ = false;
};

// Where unfiltered rows go: straight into the output bitmap, or, when
// reducing, through a ring of three RGBA rows (a row, the one above, and the
// next of a Paeth pair) into the reducer; or, when reducing on a thread of its
// own, through a ring of bands of RGBA rows that the reducing thread takes
// as they are made.
class RowOutput {
 public:
  RowOutput() = default;
  RowOutput(const RowOutput&) = delete;
  RowOutput& operator=(const RowOutput&) = delete;
  ~RowOutput() { stopReducing(); }

  bool start(const Layout& layout, int factor, bool reduceOnAThread) {
    width_ = layout.width;
    height_ = layout.height;
    if (factor > 1) {
      stride_ = width_ * 4;
      if (!reducer_.start(int(layout.width), int(layout.height), factor)) return false;
      if (reduceOnAThread && startReducing()) return true;
      ring_.reset(new (std::nothrow) std::uint8_t[3 * stride_]);
      return ring_ != nullptr;
    }
    bitmap_ = MakeOutputBitmap(int(layout.width), int(layout.height));
    if (!bitmap_) return false;
    pixels_ = bitmap_->bitmapData();
    stride_ = std::size_t(bitmap_->bytesPerRow());
    return true;
  }
  // Rows are asked for in order, each after the one above it was made; a
  // Paeth pair asks for the next before the first is made.
  std::uint8_t* row(std::size_t y) {
    if (pixels_) return pixels_ + y * stride_;
    if (!bands_) return ring_.get() + (y % 3) * stride_;
    const std::size_t band = y / bandRows_;
    if (band == nextBand_) {
      // The slot is free once the reducer is done with the band a ring
      // before, long made: this never waits for a band not yet made.
      bands_->waitForRoom(band);
      ++nextBand_;
    }
    return bands_->slot(band) + (y % bandRows_) * stride_;
  }
  void made(std::size_t y) {
    if (pixels_) return;
    if (!bands_) return reducer_.commitRow(int(y), row(y));
    if ((y + 1) % bandRows_ == 0 || y + 1 == height_) bands_->filled();
  }
  std::shared_ptr<BitmapImageRep> finish() {
    if (pixels_) return std::move(bitmap_);
    if (reducing_.joinable()) {
      bands_->finished(true);
      reducing_.join();
      if (!reducedAll_) return nullptr;
    }
    return reducer_.finish();
  }

 private:
  static constexpr std::size_t kReduceBand = std::size_t(256) << 10;

  bool startReducing() {
    bandRows_ = std::clamp<std::size_t>(kReduceBand / stride_, 1, height_);
    bands_.reset(new (std::nothrow) BandRing(bandRows_, stride_));
    if (bands_ && *bands_) {
      try {
        HeldTerminationSignals held;  // the helper takes no termination signal
        reducing_ = std::thread([this] { reduceBands(); });
        return true;
      } catch (const std::system_error&) {
        // No thread to be had: reduced on this one.
      }
    }
    bands_.reset();
    return false;
  }
  void reduceBands() {
    const std::size_t count = (height_ + bandRows_ - 1) / bandRows_;
    for (std::size_t band = 0; band < count; ++band) {
      if (!bands_->waitForBand(band)) return;
      const std::uint8_t* rows = bands_->slot(band);
      const std::size_t first = band * bandRows_, end = std::min(height_, first + bandRows_);
      for (std::size_t y = first; y < end; ++y)
        reducer_.commitRow(int(y), rows + (y - first) * stride_);
      bands_->used();
    }
    reducedAll_ = true;  // read after the join
  }
  // A decode given up: the reducing thread stops at the first band not made.
  void stopReducing() {
    if (!reducing_.joinable()) return;
    bands_->finished(false);
    reducing_.join();
  }

  std::size_t width_ = 0, height_ = 0, stride_ = 0;
  std::uint8_t* pixels_ = nullptr;
  std::shared_ptr<BitmapImageRep> bitmap_;
  std::unique_ptr<std::uint8_t[]> ring_;
  RowReducer reducer_;
  std::unique_ptr<BandRing> bands_;
  std::size_t bandRows_ = 1, nextBand_ = 0;
  std::thread reducing_;
  bool reducedAll_ = false;
};

// Unfilters the filtered rows [first, end), row y at `rows` + (y - first) ×
// rowBytes; for grey, the row before `first` lies just before `rows`, already
// unfiltered in place. Refuses a filter byte above 4, as libpng does.
Outcome UnfilterRows(const Layout& layout, std::uint8_t* rows, std::size_t first, std::size_t end,
                     RowOutput& output) {
  const std::size_t width = layout.width, rowBytes = layout.rowBytes;
  const int channels = layout.channels;
  for (std::size_t y = first; y < end; ++y) {
    std::uint8_t* row = rows + (y - first) * rowBytes;
    const unsigned filter = row[0];
    if (filter >= kPngFilterCount) {  // libpng: a bad filter value
      SetLastError(kFailureDamaged, "damaged PNG data: filter " + std::to_string(filter) +
                                        " of row " + std::to_string(y));
      return Outcome::kRefuse;
    }
    std::uint8_t* out = output.row(y);
    std::uint8_t* above = y ? output.row(y - 1) : nullptr;
    if (channels >= 3) {
      if (filter == kPngPaethFilter && y > 0 && y + 1 < end && row[rowBytes] == kPngPaethFilter) {
        UnfilterPaethRowPairToRgba(row + 1, row + rowBytes + 1, above, out, output.row(y + 1),
                                   width, channels);
        output.made(y);
        output.made(++y);
        continue;
      }
      UnfilterRowToRgba(filter, row + 1, above, out, width, channels);
    } else {
      UnfilterRowInPlace(filter, row + 1, y ? row + 1 - rowBytes : nullptr, rowBytes - 1, channels);
      ExpandGrey(row + 1, out, width, channels);
    }
    output.made(y);
  }
  return Outcome::kDecode;
}

// The whole image inflated at once by libdeflate, then unfiltered in steps;
// rows made are not read again (grey ones once more, as the row above), so
// the inflated image is given back as the bitmap grows and the peak stays
// near the libpng path's.
Outcome DecodeWhole(Bytes bytes, const Layout& layout, RowOutput& output) {
  const std::size_t rowBytes = layout.rowBytes, height = layout.height;
  const std::size_t rawSize = rowBytes * height;
  // Large blocks are mapped in huge pages: a few hundred page faults for the
  // whole image instead of tens of thousands.
  LargeBuffer raw(rawSize);
  if (!raw || !Inflate(bytes, layout, raw.data(), rawSize)) return Outcome::kPass;
  const std::size_t stepRows = std::max<std::size_t>(2, kDiscardStep / rowBytes);
  std::size_t discarded = 0;
  for (std::size_t first = 0; first < height; first += stepRows) {
    const std::size_t end = std::min(height, first + stepRows);
    const Outcome outcome = UnfilterRows(layout, raw.data() + first * rowBytes, first, end, output);
    if (outcome != Outcome::kDecode) return outcome;
    const std::size_t done = (end - 1) * rowBytes;  // the last row may be read again
    if (done - discarded >= kDiscardStep) {
      raw.discard(discarded, done - discarded);
      discarded = done / kDiscardStep * kDiscardStep;
    }
  }
  return Outcome::kDecode;
}

// Unfilters the bands of a streamed decode in order, as they are filled.
class BandUnfilter {
 public:
  BandUnfilter(const Layout& layout, RowOutput& output, std::size_t bandRows)
      : layout_(layout),
        output_(output),
        bandRows_(bandRows),
        above_(layout.channels < 3 ? new (std::nothrow) std::uint8_t[layout.rowBytes] : nullptr) {}
  bool ready() const { return layout_.channels >= 3 || above_; }

  // Band `band`, at `rows`, with room for one row before it.
  Outcome unfilter(std::size_t band, std::uint8_t* rows) {
    const std::size_t rowBytes = layout_.rowBytes;
    const std::size_t first = band * bandRows_,
                      end = std::min<std::size_t>(layout_.height, first + bandRows_);
    // Grey rows are unfiltered in place after the row above them: the last
    // row of the band before, kept here.
    if (above_ && band > 0) std::memcpy(rows - rowBytes, above_.get(), rowBytes);
    const Outcome outcome = UnfilterRows(layout_, rows, first, end, output_);
    if (above_) std::memcpy(above_.get(), rows + (end - first - 1) * rowBytes, rowBytes);
    return outcome;
  }

 private:
  const Layout& layout_;
  RowOutput& output_;
  const std::size_t bandRows_;
  std::unique_ptr<std::uint8_t[]> above_;
};

// The image inflated and unfiltered a band of rows at a time: memory for a
// few bands, whatever the height. With `threaded`, the inflating runs on a
// thread of its own, a few bands ahead of the unfiltering; without, or when
// no thread can be had, the two take turns on this one.
Outcome DecodeStreamed(Bytes bytes, const Layout& layout, RowOutput& output, bool threaded) {
  const std::size_t rowBytes = layout.rowBytes, height = layout.height;
  const std::size_t bandRows =
      std::min<std::size_t>(height, std::clamp<std::size_t>(kStreamBand / rowBytes, 2, 256));
  const std::size_t bands = (height + bandRows - 1) / bandRows;
  BandRing ring(bandRows, rowBytes);
  BandUnfilter unfilter(layout, output, bandRows);
  IdatInflater inflater(bytes.data(), layout.firstIdat, layout.idatChunks, layout.idatBytes,
                        std::uint64_t(rowBytes) * height);
  if (!ring || !unfilter.ready() || !inflater.start()) return Outcome::kPass;
  auto bandBytes = [&](std::size_t band) {
    return std::min(bandRows, height - band * bandRows) * rowBytes;
  };

  std::thread inflating;
  if (threaded) {
    auto inflateBands = [&] {
      for (std::size_t band = 0; band < bands; ++band) {
        if (!ring.waitForRoom(band)) return;
        if (!inflater.read(ring.slot(band), bandBytes(band))) return ring.finished(false);
        ring.filled();
      }
      ring.finished(inflater.endsExactly());
    };
    try {
      HeldTerminationSignals held;  // the helper takes no termination signal
      inflating = std::thread(inflateBands);
    } catch (const std::system_error&) {
      // No thread to be had: both on this one.
    }
  }
  if (!inflating.joinable()) {
    for (std::size_t band = 0; band < bands; ++band) {
      std::uint8_t* rows = ring.slot(band);
      if (!inflater.read(rows, bandBytes(band))) return Outcome::kPass;
      const Outcome outcome = unfilter.unfilter(band, rows);
      if (outcome != Outcome::kDecode) return outcome;
    }
    return inflater.endsExactly() ? Outcome::kDecode : Outcome::kPass;
  }

  Outcome outcome = Outcome::kDecode;
  for (std::size_t band = 0; band < bands && outcome == Outcome::kDecode; ++band) {
    if (!ring.waitForBand(band)) {
      outcome = Outcome::kPass;
      break;
    }
    outcome = unfilter.unfilter(band, ring.slot(band));
    ring.used();
  }
  if (outcome == Outcome::kDecode && !ring.endedExactly()) outcome = Outcome::kPass;
  ring.stop();
  inflating.join();
  return outcome;
}

// How many CPUs this process may run on.
int UsableCores() {
  cpu_set_t cores;
  return sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

// Large images are streamed: the filtered image is never held whole, and on
// two cores or more inflating and unfiltering overlap. Small ones are
// inflated at once by libdeflate, which needs no thread. On a single core
// the two take turns, and on data of many literals (photographs, compressed
// a few times to one) libdeflate's inflate is faster than the streaming one
// by a fifth of the decode: those are inflated at once there, unless very
// large.
bool Streams(const Layout& layout, std::size_t rawSize, bool twoCores, IdatInflation inflation) {
  switch (inflation) {
    case IdatInflation::kWhole:
      return false;
    case IdatInflation::kStreamed:
    case IdatInflation::kStreamedOnOneThread:
      return true;
    case IdatInflation::kAsSuited:
      break;
  }
  if (rawSize < kMinStreamedBytes) return false;
  return twoCores || rawSize > kMaxWholeOnOneCore ||
         rawSize / kMinRatioStreamedOnOneCore >= layout.idatBytes;
}

Outcome Decode(Bytes bytes, const DecodeLimits& limits, IdatInflation inflation,
               DecodedImage& image) {
  Layout layout;
  const Outcome outcome = ReadLayout(bytes, limits, layout);
  if (outcome != Outcome::kDecode) return outcome;

  // Within the pixel limit, so at most about 5 bytes a pixel. Deflate expands
  // at most 1032 to 1: a stream too short to fill the image is not worth the
  // memory (a header may claim 2^28 pixels over a few bytes).
  const std::size_t rawSize = layout.rowBytes * layout.height;
  if (rawSize / 1032 > layout.idatBytes) return Outcome::kPass;
  if (!DeclaresFullWindow(bytes, layout)) return Outcome::kPass;

  // Streamed on three cores or more, a reduced decode is made by three
  // threads: one inflating, one unfiltering, one reducing.
  const int cores = UsableCores();
  const bool threaded = inflation != IdatInflation::kStreamedOnOneThread && cores >= 2;
  const bool streams = Streams(layout, rawSize, cores >= 2, inflation);
  const int factor = ReductionFactor(layout.width, layout.height, limits);
  RowOutput output;
  if (!output.start(layout, factor, streams && threaded && cores >= 3)) return Outcome::kPass;
  const Outcome decoded = streams ? DecodeStreamed(bytes, layout, output, threaded)
                                  : DecodeWhole(bytes, layout, output);
  if (decoded != Outcome::kDecode) return decoded;
  std::shared_ptr<BitmapImageRep> bitmap = output.finish();
  if (!bitmap) return Outcome::kPass;
  image = SingleBitmapImage(std::move(bitmap));
  image.size = image.reps.front()->size();
  return Outcome::kDecode;
}

}  // namespace

DecodedImage DecodePngFast(Bytes bytes, const DecodeLimits& limits, bool* handled,
                           IdatInflation inflation) {
  DecodedImage image;
  const Outcome outcome = Decode(bytes, limits, inflation, image);
  *handled = outcome != Outcome::kPass;
  if (outcome == Outcome::kRefuse) image.status = DecodeStatus::kCorrupt;
  if (outcome == Outcome::kTooLarge) image.status = DecodeStatus::kTooLarge;
  return image;
}

}  // namespace glyphmint::codecs
