// A copy of an input file that holds only the bytes a container parser reads
// (chunk or element headers, the first bytes of each payload), at their own
// offsets, in a buffer as large as the file whose other pages are never
// touched and take no memory. Parsers written for bytes in memory then run on
// it unchanged, while the bulk of the file stays on disk and is read, a piece
// at a time, only where it is decoded.
//
// Internal to the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/core/ByteSource.h"

namespace glyphmint::codecs {

class SparseCopy {
 public:
  // Reads from `input`, which must outlive the copy.
  explicit SparseCopy(const ByteSource& input) : input_(input) {}
  SparseCopy(const SparseCopy&) = delete;
  SparseCopy& operator=(const SparseCopy&) = delete;
  ~SparseCopy();

  // Reserves the buffer, as large as the input, all zeros; false when the
  // address space or memory cannot be had.
  bool allocate();
  // The whole buffer: the bytes copied so far, zeros elsewhere.
  std::span<const std::uint8_t> bytes() const { return {data_, std::size_t(input_.size())}; }
  const std::uint8_t* at(std::uint64_t offset) const { return data_ + offset; }

  // Copies the input's bytes [offset, offset + length), cut at its end, into
  // the buffer. Short ranges are served from a piece read ahead, so that
  // walking many small headers costs few reads. False when the file cannot be
  // read or ends early.
  bool fill(std::uint64_t offset, std::uint64_t length);

 private:
  const ByteSource& input_;
  std::uint8_t* data_ = nullptr;
  std::size_t mapped_ = 0;
  std::unique_ptr<std::uint8_t[]> piece_;
  std::uint64_t pieceStart_ = 0;
  std::size_t pieceLength_ = 0;
};

}  // namespace glyphmint::codecs
