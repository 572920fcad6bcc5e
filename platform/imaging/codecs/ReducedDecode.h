// Decoding large pictures at a reduced size: a decoder hands its rows to a
// RowReducer, which averages boxes of factor × factor pixels as the rows
// arrive, so that a decode holds one band of the picture and the reduced
// bitmap, never the full-size one. The reduced bitmap records the full
// picture's pixel size as its native size: everything that works out geometry
// (fitting into an icon square) sees the full-size picture.
//
// Internal to the decoders.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::codecs {

// The largest box factor keeping 32-bit sums exact (factor² × 255 × 255).
inline constexpr int kMaxReductionFactor = 256;

// How many times a width × height picture may be reduced on both axes while
// its larger side keeps at least twice `limits.neededSide` pixels; 1 (full
// size) when the caller needs full size.
int ReductionFactor(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits);

// Averages a width × height picture of 8-bit RGBA rows (colour not
// premultiplied) down by `factor`: each reduced pixel is the alpha-weighted
// mean of its box, so transparent pixels lend it no colour. Boxes at the right
// and bottom edges hold what is left of the picture.
class RowReducer {
 public:
  // Rows arrive in order, top to bottom, each exactly once (`sequential`), or
  // in any order, each at most once (interlaced files); rows never delivered
  // count as transparent. False when memory cannot be had. Factor 1 writes
  // straight into the output bitmap.
  bool start(int width, int height, int factor, bool sequential = true);

  // Where the decoder puts the next row (sequential) or row `y` (any order):
  // `width` RGBA pixels; then `commit`. Factor 1: inside the output bitmap.
  std::uint8_t* row(int y);
  void commit(int y);
  // Factor above 1: row `y` from the decoder's own buffer, without a copy.
  void commitRow(int y, const std::uint8_t* rgba);
  // Any order only: `count` pixels of row `y` at columns first, first + step,
  // ... (an interlaced pass), read from `rgba`.
  void commitPixels(int y, const std::uint8_t* rgba, int first, int step, int count);

  // The output: `(width + factor - 1) / factor` × the same for height, native
  // size the full picture's. Null before start or after a failed one.
  std::shared_ptr<BitmapImageRep> finish();

  int factor() const { return factor_; }
  int reducedWidth() const { return reducedWidth_; }
  int reducedHeight() const { return reducedHeight_; }

 private:
  void addRow(const std::uint8_t* rgba, std::uint32_t* sums) const;
  void emitBand(int band);

  int width_ = 0, height_ = 0, factor_ = 1;
  int reducedWidth_ = 0, reducedHeight_ = 0;
  bool sequential_ = true;
  bool columnSums_ = false;  // sequential rows gathered per column, not per box
  int pendingBand_ = -1;     // sequential: the band whose sums are gathered
  std::shared_ptr<BitmapImageRep> bitmap_;
  std::vector<std::uint8_t> scratch_;  // one full-width row
  std::vector<std::uint32_t> sums_;    // alpha-weighted sums per reduced pixel: band or all
};

// A reduced bitmap in stored orientation turned upright (EXIF and TIFF
// orientations 2 to 8), its native size turned with it. Null when memory
// cannot be had.
std::shared_ptr<BitmapImageRep> TurnUpright(const BitmapImageRep& stored, int orientation);

// Sets a reduced bitmap's native size to the full picture's (turned as the
// decoder turned the pixels) and its logical size to match.
void RecordFullSize(BitmapImageRep& bitmap, int fullWidth, int fullHeight);

}  // namespace glyphmint::codecs
